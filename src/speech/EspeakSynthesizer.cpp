#include "speech/EspeakSynthesizer.h"

#include "speech/EspeakWorker.h"
#include "speech/PulseAudioOutput.h"

#include <algorithm>
#include <cmath>

EspeakSynthesizer::EspeakSynthesizer()
    : EspeakSynthesizer(std::make_unique<PulseAudioOutput>())
{
}

EspeakSynthesizer::EspeakSynthesizer(std::unique_ptr<AudioOutput> output)
    : m_output(std::move(output))
{
    // The worker lists the voices as it starts, and the first utterance waits for that list on
    // the GUI thread: started with the synthesiser, it is long done by the time one is spoken.
    EspeakWorker::instance();
    m_output->onTick = [this] { tick(); };
    // The stream stopped by itself: the server or the device went away.
    m_output->onStopped = [this] {
        if (m_queue.empty())
            cancelAll();
        else
            noSoundOutput();
    };
    m_firstAudio.setSingleShot(true);
    m_firstAudio.setInterval(firstAudioTimeout);
    QObject::connect(&m_firstAudio, &QTimer::timeout, &m_context, [this] {
        if (!m_queue.empty() && !m_output->isRunning()) noSoundOutput();
    });
}

EspeakSynthesizer::~EspeakSynthesizer()
{
    m_output->onTick = nullptr;
    m_output->onStopped = nullptr;
    m_output->stop();
}

int EspeakSynthesizer::wordsPerMinute(float rate)
{
    // The inverse of the system-voice engine's rate mapping.
    const double factor = (double(rate) - 0.5) / synthesizerRatePerSpeed + 1.0;
    return std::clamp(int(std::lround(175.0 * factor)), 80, 450);
}

QList<SystemVoice> EspeakSynthesizer::voices() const
{
    return EspeakWorker::instance().voices();
}

bool EspeakSynthesizer::isSpeaking() const
{
    return !m_queue.empty();
}

void EspeakSynthesizer::speak(const SpeechUtterance& utterance)
{
    if (!m_output->isRunning() && !m_firstAudio.isActive()) m_firstAudio.start();
    m_queue.push_back(Queued { utterance, false, 0, {}, 0 });
    const quint64 epoch = m_epoch;
    const quint64 id = utterance.id;
    EspeakWorker::instance().synthesize(
        utterance.text, utterance.voiceIdentifier, wordsPerMinute(utterance.rate), &m_context,
        [this, epoch, id](const EspeakAudio& audio) { synthesized(epoch, id, audio); }, utterance.preDelay,
        utterance.postDelay);
}

void EspeakSynthesizer::pauseSpeaking()
{
    m_paused = true;
    m_output->pause();
}

void EspeakSynthesizer::continueSpeaking()
{
    m_paused = false;
    m_output->resume();
}

void EspeakSynthesizer::stopSpeaking()
{
    cancelAll();
}

void EspeakSynthesizer::cancelAll()
{
    m_firstAudio.stop();
    ++m_epoch;
    m_paused = false;
    m_output->stop();
    m_framesAppended = 0;
    std::deque<Queued> dropped;
    dropped.swap(m_queue);
    for (const Queued& q : dropped) {
        if (didCancel) didCancel(q.utterance.id);
    }
}

void EspeakSynthesizer::noSoundOutput()
{
    // What is queued is cut off rather than left waiting for ever.
    const quint64 before = m_epoch;
    if (didFindNoSoundOutput) didFindNoSoundOutput();
    if (before == m_epoch) cancelAll();
}

void EspeakSynthesizer::synthesized(quint64 epoch, quint64 utterance, const EspeakAudio& audio)
{
    // Results arrive in the order the utterances were queued.
    const auto it = std::find_if(
        m_queue.begin(), m_queue.end(), [&](const Queued& q) { return q.utterance.id == utterance; });
    if (epoch != m_epoch || it == m_queue.end()) return;
    m_firstAudio.stop();
    if (!m_output->isRunning()) {
        QAudioFormat format;
        format.setSampleRate(EspeakWorker::instance().sampleRate());
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        if (format.sampleRate() <= 0) {
            cancelAll();
            return;
        }
        if (!m_output->start(format)) {
            noSoundOutput();
            return;
        }
        if (m_paused) m_output->pause();
        m_sampleRate = format.sampleRate();
        m_framesAppended = 0;
    }
    // The audio with its silences was made on the worker; it is handed on as it is.
    const qint64 start = m_framesAppended + audio.silenceBefore;
    for (const EspeakAudio::Word& w : audio.words)
        it->words << std::pair { start + w.frame, w.range };
    it->endFrame = m_framesAppended + audio.pcm.size() / qsizetype(sizeof(qint16));
    it->ready = true;
    m_output->append(audio.pcm);
    m_framesAppended = it->endFrame;
}

void EspeakSynthesizer::tick()
{
    const quint64 epoch = m_epoch;
    const qint64 played = m_output->playedFrames();
    while (!m_queue.empty() && m_queue.front().ready && epoch == m_epoch) {
        Queued& head = m_queue.front();
        const quint64 id = head.utterance.id;
        while (head.nextWord < head.words.size() && head.words[head.nextWord].first <= played) {
            const SpeechRange range = head.words[head.nextWord++].second;
            if (willSpeakRange) willSpeakRange(id, range);
            if (epoch != m_epoch) return;
        }
        if (played < head.endFrame) return;
        m_queue.pop_front();
        if (didFinish) didFinish(id);
    }
    if (m_queue.empty() && epoch == m_epoch && m_output->isRunning()) {
        m_output->stop();
        m_framesAppended = 0;
    }
}
