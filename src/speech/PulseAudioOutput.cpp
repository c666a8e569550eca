#include "speech/PulseAudioOutput.h"

#include <pulse/pulseaudio.h>

#include <atomic>

// One connection to the server with one playback stream. The server's callbacks run on the
// connection's own thread; everything else happens under its lock on the GUI thread.
struct PulseAudioOutput::Stream {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::atomic<bool> lost { false }; // the server or the stream went away
    bool timedOut = false;

    ~Stream()
    {
        if (!loop) return;
        pa_threaded_mainloop_lock(loop);
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    static void contextChanged(pa_context* context, void* self)
    {
        auto* s = static_cast<Stream*>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) s->lost = true;
        pa_threaded_mainloop_signal(s->loop, 0);
    }
    static void streamChanged(pa_stream* stream, void* self)
    {
        auto* s = static_cast<Stream*>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) s->lost = true;
        pa_threaded_mainloop_signal(s->loop, 0);
    }
    static void timeUp(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
    {
        auto* s = static_cast<Stream*>(self);
        s->timedOut = true;
        pa_threaded_mainloop_signal(s->loop, 0);
    }

    // Waits under the lock until `done` holds; false when the connection failed or time ran out.
    template <typename Done> bool waitFor(Done done)
    {
        while (!done()) {
            if (lost || timedOut) return false;
            pa_threaded_mainloop_wait(loop);
        }
        return true;
    }

    // A playing stream of the format, or null when the server cannot be reached in time or
    // refuses the stream (no server, no output device).
    static std::unique_ptr<Stream> open(const QAudioFormat& format, std::chrono::milliseconds timeout)
    {
        pa_sample_spec sample;
        sample.format = format.sampleFormat() == QAudioFormat::Float ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
        sample.rate = uint32_t(format.sampleRate());
        sample.channels = uint8_t(format.channelCount());
        if (!pa_sample_spec_valid(&sample)) return nullptr;

        auto s = std::make_unique<Stream>();
        s->loop = pa_threaded_mainloop_new();
        if (!s->loop) return nullptr;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(s->loop);
        s->context = pa_context_new(api, "Tomelio");
        if (!s->context) return nullptr;
        pa_context_set_state_callback(s->context, &Stream::contextChanged, s.get());
        // Never starts a server of its own.
        if (pa_context_connect(s->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
        pa_threaded_mainloop_lock(s->loop);
        const auto unlock = [&s] { pa_threaded_mainloop_unlock(s->loop); };
        if (pa_threaded_mainloop_start(s->loop) < 0) {
            unlock();
            return nullptr;
        }
        timeval deadline;
        pa_timeval_add(pa_gettimeofday(&deadline), pa_usec_t(timeout.count()) * PA_USEC_PER_MSEC);
        pa_time_event* timer = api->time_new(api, &deadline, &Stream::timeUp, s.get());
        const auto ready = [&] {
            if (!s->waitFor([&] { return pa_context_get_state(s->context) == PA_CONTEXT_READY; }))
                return false;
            s->stream = pa_stream_new(s->context, "Read aloud", &sample, nullptr);
            if (!s->stream) return false;
            pa_stream_set_state_callback(s->stream, &Stream::streamChanged, s.get());
            // A fifth of a second queued at the server; playback starts with the first frame and
            // waits, without losing its place, when the queue runs dry.
            pa_buffer_attr attr;
            attr.maxlength = uint32_t(-1);
            attr.tlength = uint32_t(pa_usec_to_bytes(200 * PA_USEC_PER_MSEC, &sample));
            attr.prebuf = uint32_t(pa_frame_size(&sample));
            attr.minreq = uint32_t(-1);
            attr.fragsize = uint32_t(-1);
            // Not interpolated: an interpolated clock runs on through an empty queue and would
            // count audio as played before it is.
            const auto flags = pa_stream_flags_t(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
            if (pa_stream_connect_playback(s->stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
                return false;
            return s->waitFor([&] { return pa_stream_get_state(s->stream) == PA_STREAM_READY; });
        }();
        api->time_free(timer);
        unlock();
        if (!ready) return nullptr;
        return s;
    }
};

PulseAudioOutput::PulseAudioOutput()
{
    m_timer.setInterval(15);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
}

PulseAudioOutput::~PulseAudioOutput()
{
    onTick = nullptr;
    onStopped = nullptr;
    stop();
}

bool PulseAudioOutput::available(std::chrono::milliseconds timeout)
{
    QAudioFormat format;
    format.setSampleRate(24'000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    return Stream::open(format, timeout) != nullptr;
}

bool PulseAudioOutput::start(const QAudioFormat& format)
{
    stop();
    m_stream = Stream::open(format, std::chrono::seconds(2));
    if (!m_stream) return false;
    m_format = format;
    m_paused = false;
    m_appendedFrames = 0;
    m_writtenBytes = 0;
    m_drained = false;
    m_timer.start();
    return true;
}

void PulseAudioOutput::stop()
{
    m_timer.stop();
    m_pending.clear();
    m_paused = false;
    m_stream.reset();
}

bool PulseAudioOutput::isRunning() const
{
    return m_stream != nullptr;
}

void PulseAudioOutput::append(const QByteArray& pcm)
{
    if (!m_stream) return;
    m_appendedFrames += m_format.framesForBytes(qint32(pcm.size()));
    m_pending += pcm;
    feed();
}

qint64 PulseAudioOutput::playedFrames() const
{
    if (!m_stream) return 0;
    pa_usec_t played = 0;
    pa_threaded_mainloop_lock(m_stream->loop);
    const bool known = pa_stream_get_time(m_stream->stream, &played) == 0;
    pa_threaded_mainloop_unlock(m_stream->loop);
    if (!known) return 0;
    if (m_drained) return m_appendedFrames;
    return std::min<qint64>(m_format.framesForDuration(qint64(played)), m_appendedFrames);
}

void PulseAudioOutput::pause()
{
    if (!m_stream || m_paused) return;
    m_paused = true;
    pa_threaded_mainloop_lock(m_stream->loop);
    if (pa_operation* o = pa_stream_cork(m_stream->stream, 1, nullptr, nullptr)) pa_operation_unref(o);
    pa_threaded_mainloop_unlock(m_stream->loop);
}

void PulseAudioOutput::resume()
{
    if (!m_stream || !m_paused) return;
    m_paused = false;
    pa_threaded_mainloop_lock(m_stream->loop);
    if (pa_operation* o = pa_stream_cork(m_stream->stream, 0, nullptr, nullptr)) pa_operation_unref(o);
    pa_threaded_mainloop_unlock(m_stream->loop);
}

bool PulseAudioOutput::isPaused() const
{
    return m_paused;
}

void PulseAudioOutput::feed()
{
    if (!m_stream || m_pending.isEmpty()) return;
    pa_threaded_mainloop_lock(m_stream->loop);
    size_t room = pa_stream_writable_size(m_stream->stream);
    if (room == size_t(-1)) room = 0;
    const size_t frame = size_t(std::max(m_format.bytesPerFrame(), 1));
    const size_t n = std::min(room, size_t(m_pending.size())) / frame * frame;
    const bool written = n > 0
        && pa_stream_write(m_stream->stream, m_pending.constData(), n, nullptr, 0, PA_SEEK_RELATIVE) == 0;
    pa_threaded_mainloop_unlock(m_stream->loop);
    if (written) {
        m_pending.remove(0, qsizetype(n));
        m_writtenBytes += qint64(n);
        m_drained = false;
    }
}

void PulseAudioOutput::tick()
{
    if (!m_stream) return;
    if (m_stream->lost) {
        stop();
        if (onStopped) onStopped();
        return;
    }
    feed();
    pa_threaded_mainloop_lock(m_stream->loop);
    // The server has taken everything written and runs dry: all of it has played (its clock
    // stops short by the device's own buffer).
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream->stream);
    m_drained = m_pending.isEmpty() && timing && !timing->playing && timing->write_index >= m_writtenBytes
        && timing->read_index >= timing->write_index;
    if (pa_operation* o = pa_stream_update_timing_info(m_stream->stream, nullptr, nullptr))
        pa_operation_unref(o);
    pa_threaded_mainloop_unlock(m_stream->loop);
    if (onTick) onTick();
}
