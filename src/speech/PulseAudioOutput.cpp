#include "speech/PulseAudioOutput.h"

#include <QObject>
#include <pulse/pulseaudio.h>

#include <atomic>

// One connection to the server with one playback stream. The server's callbacks run on the
// connection's own thread, which also opens the stream; everything else happens under its lock
// on the GUI thread, and never waits for the server.
struct PulseAudioOutput::Stream {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_sample_spec sample {};
    std::atomic<bool> open { false }; // the server opened the stream
    std::atomic<bool> lost { false }; // the server or the stream went away, or refused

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
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            s->openStream();
        else if (!PA_CONTEXT_IS_GOOD(state))
            s->lost = true;
    }
    static void streamChanged(pa_stream* stream, void* self)
    {
        auto* s = static_cast<Stream*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            s->open = true;
        else if (!PA_STREAM_IS_GOOD(state))
            s->lost = true;
    }

    // On the connection's thread, once the server has answered.
    void openStream()
    {
        stream = pa_stream_new(context, "Read aloud", &sample, nullptr);
        if (!stream) {
            lost = true;
            return;
        }
        pa_stream_set_state_callback(stream, &Stream::streamChanged, this);
        // A fifth of a second queued at the server; playback starts with the first frame and
        // waits, without losing its place, when the queue runs dry.
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(200 * PA_USEC_PER_MSEC, &sample));
        attr.prebuf = uint32_t(pa_frame_size(&sample));
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        // Not interpolated: an interpolated clock runs on through an empty queue and would count
        // audio as played before it is.
        const auto flags = pa_stream_flags_t(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) lost = true;
    }

    // Starts connecting for a stream of the format; null when not even that can start. Whether
    // the server answers shows later in `open` and `lost`.
    static std::unique_ptr<Stream> connect(const QAudioFormat& format)
    {
        auto s = std::make_unique<Stream>();
        s->sample.format
            = format.sampleFormat() == QAudioFormat::Float ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
        s->sample.rate = uint32_t(format.sampleRate());
        s->sample.channels = uint8_t(format.channelCount());
        if (!pa_sample_spec_valid(&s->sample)) return nullptr;
        s->loop = pa_threaded_mainloop_new();
        if (!s->loop) return nullptr;
        s->context = pa_context_new(pa_threaded_mainloop_get_api(s->loop), "Tomelio");
        if (!s->context) return nullptr;
        pa_context_set_state_callback(s->context, &Stream::contextChanged, s.get());
        // Never starts a server of its own. The connection is made without waiting for the
        // server; its thread is not running yet, so nothing needs the lock.
        if (pa_context_connect(s->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
        if (pa_threaded_mainloop_start(s->loop) < 0) return nullptr;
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

void PulseAudioOutput::probe(
    QObject* context, std::function<void(bool available)> answer, std::chrono::milliseconds timeout)
{
    QAudioFormat format;
    format.setSampleRate(24'000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    std::shared_ptr<Stream> stream = Stream::connect(format);
    if (!stream) {
        QMetaObject::invokeMethod(
            context, [answer] { answer(false); }, Qt::QueuedConnection);
        return;
    }
    // Looked at now and then rather than told: the stream is freed here, on the GUI thread.
    auto* poll = new QTimer(context);
    poll->setInterval(20);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, stream, answer, clock, timeout] {
        const bool open = stream->open;
        if (!open && !stream->lost && !clock.hasExpired(timeout.count())) return;
        poll->stop();
        poll->deleteLater();
        answer(open);
    });
    poll->start();
}

bool PulseAudioOutput::start(const QAudioFormat& format)
{
    stop();
    m_stream = Stream::connect(format);
    if (!m_stream) return false;
    m_open = false;
    m_format = format;
    m_paused = false;
    m_appendedFrames = 0;
    m_writtenBytes = 0;
    m_drained = false;
    m_lastPlayed = -1;
    m_sinceProgress.start();
    m_timer.start();
    return true;
}

void PulseAudioOutput::stop()
{
    m_timer.stop();
    m_pending.clear();
    m_pendingAt = 0;
    m_paused = false;
    m_open = false;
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
    if (!pcm.isEmpty()) m_pending.push_back(pcm);
    feed();
}

qint64 PulseAudioOutput::playedFrames() const
{
    if (!m_stream || !m_open) return 0;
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
    cork(true);
}

void PulseAudioOutput::resume()
{
    if (!m_stream || !m_paused) return;
    m_paused = false;
    cork(false);
}

bool PulseAudioOutput::isPaused() const
{
    return m_paused;
}

void PulseAudioOutput::cork(bool corked)
{
    // A stream still opening is corked once it is open.
    if (!m_open) return;
    pa_threaded_mainloop_lock(m_stream->loop);
    if (pa_operation* o = pa_stream_cork(m_stream->stream, corked ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(o);
    pa_threaded_mainloop_unlock(m_stream->loop);
}

void PulseAudioOutput::feed()
{
    if (!m_stream || !m_open || m_pending.empty()) return;
    const size_t frame = size_t(std::max(m_format.bytesPerFrame(), 1));
    pa_threaded_mainloop_lock(m_stream->loop);
    size_t room = pa_stream_writable_size(m_stream->stream);
    if (room == size_t(-1)) room = 0;
    while (!m_pending.empty()) {
        const QByteArray& first = m_pending.front();
        if (size_t(first.size() - m_pendingAt) < frame) {
            // Less than a frame can never be played.
            m_pending.pop_front();
            m_pendingAt = 0;
            continue;
        }
        const size_t n = std::min(room, size_t(first.size() - m_pendingAt)) / frame * frame;
        if (n == 0
            || pa_stream_write(
                   m_stream->stream, first.constData() + m_pendingAt, n, nullptr, 0, PA_SEEK_RELATIVE)
                != 0)
            break;
        room -= n;
        m_pendingAt += qsizetype(n);
        m_writtenBytes += qint64(n);
        m_drained = false;
        if (m_pendingAt >= first.size()) {
            m_pending.pop_front();
            m_pendingAt = 0;
        }
    }
    pa_threaded_mainloop_unlock(m_stream->loop);
}

bool PulseAudioOutput::stalled()
{
    if (!m_open) return m_sinceProgress.hasExpired(connectTimeout.count());
    // Only audio that should be playing counts: not while paused, nor while the queue is empty
    // because the synthesiser is behind.
    const qint64 played = playedFrames();
    const bool due = !m_paused && !m_drained && played < m_appendedFrames;
    if (!due || played != m_lastPlayed) {
        m_lastPlayed = played;
        m_sinceProgress.restart();
        return false;
    }
    return m_sinceProgress.hasExpired(stallTimeout.count());
}

void PulseAudioOutput::tick()
{
    if (!m_stream) return;
    if (!m_open && m_stream->open) {
        m_open = true;
        m_sinceProgress.restart();
        if (m_paused) cork(true);
    }
    if (m_stream->lost || stalled()) {
        stop();
        if (onStopped) onStopped();
        return;
    }
    if (!m_open) return;
    feed();
    pa_threaded_mainloop_lock(m_stream->loop);
    // The server has taken everything written and runs dry: all of it has played (its clock
    // stops short by the device's own buffer).
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream->stream);
    m_drained = m_pending.empty() && timing && !timing->playing && timing->write_index >= m_writtenBytes
        && timing->read_index >= timing->write_index;
    if (pa_operation* o = pa_stream_update_timing_info(m_stream->stream, nullptr, nullptr))
        pa_operation_unref(o);
    pa_threaded_mainloop_unlock(m_stream->loop);
    if (onTick) onTick();
}
