#include "speech/QtAudioOutput.h"

#include <QMediaDevices>

QtAudioOutput::QtAudioOutput()
{
    m_timer.setInterval(15);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
}

QtAudioOutput::~QtAudioOutput()
{
    onTick = nullptr;
    onStopped = nullptr;
    stop();
}

bool QtAudioOutput::deviceAvailable()
{
    return !QMediaDevices::defaultAudioOutput().isNull();
}

bool QtAudioOutput::start(const QAudioFormat& format)
{
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !device.isFormatSupported(format)) return false;
    m_format = format;
    m_sink = std::make_unique<QAudioSink>(device, format);
    m_sink->setBufferSize(format.bytesForDuration(200'000));
    m_device = m_sink->start();
    if (!m_device || m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
        m_sink.reset();
        return false;
    }
    m_paused = false;
    m_appendedFrames = 0;
    m_lastPosition = -1;
    m_drained = false;
    m_timer.start();
    return true;
}

void QtAudioOutput::stop()
{
    m_timer.stop();
    m_pending.clear();
    m_paused = false;
    if (m_sink) {
        m_sink->stop();
        m_sink.reset();
    }
}

bool QtAudioOutput::isRunning() const
{
    return m_sink != nullptr;
}

void QtAudioOutput::append(const QByteArray& pcm)
{
    if (!m_sink) return;
    m_appendedFrames += m_format.framesForBytes(qint32(pcm.size()));
    m_drained = false;
    m_pending += pcm;
    feed();
}

qint64 QtAudioOutput::playedFrames() const
{
    if (!m_sink) return 0;
    if (m_drained) return m_appendedFrames;
    return std::min<qint64>(m_format.framesForDuration(m_sink->processedUSecs()), m_appendedFrames);
}

void QtAudioOutput::pause()
{
    if (m_sink && !m_paused) {
        m_paused = true;
        m_sink->suspend();
    }
}

void QtAudioOutput::resume()
{
    if (m_sink && m_paused) {
        m_paused = false;
        m_sink->resume();
    }
}

bool QtAudioOutput::isPaused() const
{
    return m_paused;
}

void QtAudioOutput::feed()
{
    if (!m_sink || !m_device || m_pending.isEmpty()) return;
    const qint64 room = m_sink->bytesFree();
    if (room <= 0) return;
    const qint64 written = m_device->write(m_pending.constData(), std::min<qint64>(room, m_pending.size()));
    if (written > 0) m_pending.remove(0, written);
}

void QtAudioOutput::tick()
{
    if (!m_sink) return;
    if (m_sink->error() != QAudio::NoError && m_sink->error() != QAudio::UnderrunError) {
        stop();
        if (onStopped) onStopped();
        return;
    }
    feed();
    // Everything handed over and the position, once moving, stood still for a tick while not
    // paused: the sink ran dry, so all of it has played (its reported position can stop a frame
    // short of the end).
    const qint64 position = m_sink->processedUSecs();
    m_drained = !m_paused && m_pending.isEmpty() && position > 0 && position == m_lastPosition;
    m_lastPosition = position;
    if (onTick) onTick();
}
