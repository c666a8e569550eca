#include "speech/NeuralVoiceEngine.h"

#include "core/ProcessMemory.h"
#include "core/speech/NaturalVoice.h"
#include "speech/PulseAudioOutput.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

// Apart from the global pool: a producer waits for the GUI thread to take its buffers, and the GUI
// thread waits for the global pool whenever Qt spreads a drawing over it. A thread a run, whatever
// the processors, since a paused run's producer waits as long as the pause. Never destroyed: a
// producer nobody cancelled must not hold up the end of the process.
QThreadPool& synthesisThreads()
{
    static auto* pool = new ProcessMemory::TrackedPool(4);
    return *pool;
}

// What the GUI thread shares with the background producer of one run. The producer counts the
// buffers it hands over, the GUI thread the ones that finished playing; synthesis waits while two
// are outstanding, and for the run's next text once it has synthesised all it was given.
struct NeuralVoiceEngine::Producer {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    int handedOver = 0;
    int played = 0;
    QStringList texts;

    void cancel()
    {
        std::lock_guard lock(mutex);
        cancelled = true;
        changed.notify_all();
    }
    void bufferPlayed()
    {
        std::lock_guard lock(mutex);
        ++played;
        changed.notify_all();
    }
    void bufferHandedOver()
    {
        std::lock_guard lock(mutex);
        ++handedOver;
    }
    void add(const QStringList& more)
    {
        std::lock_guard lock(mutex);
        texts += more;
        changed.notify_all();
    }
    // The text of the run's chunk `index` once there is room for its buffer, waiting in 100 ms
    // steps; nothing once cancelled.
    std::optional<QString> next(qsizetype index)
    {
        std::unique_lock lock(mutex);
        while (!cancelled && (handedOver - played >= maxBuffered || index >= texts.size()))
            changed.wait_for(lock, std::chrono::milliseconds(100));
        if (cancelled) return std::nullopt;
        return texts[index];
    }
    bool isCancelled()
    {
        std::lock_guard lock(mutex);
        return cancelled;
    }
};

NeuralVoiceEngine::NeuralVoiceEngine(std::shared_ptr<NeuralSynthesizer> manager)
    : NeuralVoiceEngine(std::move(manager), std::make_unique<PulseAudioOutput>())
{
}

NeuralVoiceEngine::NeuralVoiceEngine(
    std::shared_ptr<NeuralSynthesizer> manager, std::unique_ptr<AudioOutput> audio)
    : m_manager(std::move(manager))
    , m_audio(std::move(audio))
{
    m_audio->onTick = [this] { tick(); };
    m_audio->onStopped = [this] { soundOutputLost(); };
}

NeuralVoiceEngine::~NeuralVoiceEngine()
{
    if (m_task) m_task->cancel();
    m_audio->onTick = nullptr;
    m_audio->onStopped = nullptr;
    m_audio->stop();
}

QString NeuralVoiceEngine::voiceName(const std::optional<QString>& voiceIdentifier)
{
    if (const auto voice = NaturalVoice::voice(voiceIdentifier)) return voice->kokoroName;
    return NaturalVoice::defaultVoice().kokoroName;
}

bool NeuralVoiceEngine::isSpeaking() const
{
    return m_audio->isRunning() && !m_audio->isPaused() && !m_chunks.isEmpty();
}

void NeuralVoiceEngine::speak(
    const QList<SpeechChunk>& chunks, double rate, const std::optional<QString>& voiceIdentifier)
{
    silence();
    if (chunks.isEmpty()) return;
    m_chunks = chunks;
    m_rate = rate;
    m_voiceIdentifier = voiceIdentifier;
    m_current = 0;
    m_buffered = 0;
    if (!startAudio()) {
        silence();
        if (reportNoSoundOutput()) reportFinishedAll(true);
        return;
    }

    auto producer = std::make_shared<Producer>();
    m_task = producer;
    for (const SpeechChunk& c : chunks)
        producer->texts << c.text;
    const QString voice = voiceName(voiceIdentifier);
    const auto speed = float(rate);
    const quint64 number = run();
    // Steps for the GUI thread; a cancelled producer's steps (its engine silenced or destroyed,
    // both on that thread) are dropped there before they touch the engine. They are queued on the
    // application object: the last holder of a producer may be a step that Qt discards while it
    // shuts down, and a producer that owned a QObject would then post an event from inside Qt's
    // own event-list lock and hang the exit.
    auto onMain = [producer](auto step) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [producer, step = std::move(step)] {
                if (!producer->isCancelled()) step();
            },
            Qt::QueuedConnection);
    };
    synthesisThreads().start([this, producer, manager = m_manager, voice, speed, number, onMain] {
        ProcessMemory::reachThisThread();
        if (const auto ready = manager->initialize(); !ready) {
            if (!producer->isCancelled()) onMain([this, number] { fail(number); });
            return;
        }
        for (qsizetype i = 0;; ++i) {
            const std::optional<QString> text = producer->next(i);
            if (!text) return;
            auto samples = manager->synthesize(*text, voice, speed);
            if (producer->isCancelled()) return;
            if (!samples) {
                onMain([this, number] { fail(number); });
                return;
            }
            if (!samples->empty()) producer->bufferHandedOver();
            onMain([this, i, number, samples = std::move(*samples)] { enqueue(samples, i, number); });
        }
    });
}

void NeuralVoiceEngine::append(const QList<SpeechChunk>& chunks)
{
    if (m_chunks.isEmpty()) return;
    m_chunks += chunks;
    if (!m_task) return;
    QStringList texts;
    for (const SpeechChunk& c : chunks)
        texts << c.text;
    m_task->add(texts);
}

void NeuralVoiceEngine::pause()
{
    m_audio->pause();
}

void NeuralVoiceEngine::resume()
{
    if (m_audio->isRunning()) {
        m_audio->resume();
        return;
    }
    if (m_current < m_chunks.size()) {
        // The stream stopped under the run: start again from the first unfinished chunk.
        const QList<SpeechChunk> rest = m_chunks.mid(m_current);
        const double rate = m_rate;
        const std::optional<QString> voice = m_voiceIdentifier;
        speak(rest, rate, voice);
    }
}

void NeuralVoiceEngine::stop()
{
    silence();
}

void NeuralVoiceEngine::silence()
{
    endRun();
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    m_chunks.clear();
    m_buffered = 0;
    m_scheduled.clear();
    m_audio->stop();
}

bool NeuralVoiceEngine::startAudio()
{
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    m_framesAppended = 0;
    return m_audio->start(format);
}

void NeuralVoiceEngine::enqueue(const std::vector<float>& samples, qsizetype index, quint64 number)
{
    if (number != run() || index >= m_chunks.size()) return;
    if (index == 0) announceStart(0);
    if (number != run()) return;
    if (samples.empty()) {
        chunkPlayed(index, number, false);
        return;
    }
    ++m_buffered;
    m_audio->append(
        QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))));
    m_framesAppended += qint64(samples.size());
    m_scheduled.push_back({ m_framesAppended, index, number });
}

void NeuralVoiceEngine::tick()
{
    const qint64 played = m_audio->playedFrames();
    while (!m_scheduled.empty() && m_scheduled.front().endFrame <= played) {
        const Scheduled done = m_scheduled.front();
        m_scheduled.pop_front();
        chunkPlayed(done.index, done.run, true);
    }
}

void NeuralVoiceEngine::chunkPlayed(qsizetype index, quint64 number, bool hadBuffer)
{
    if (number != run() || index < 0 || index >= m_chunks.size()) return;
    // A chunk without audio never held a buffer, so it frees none.
    if (hadBuffer) {
        m_buffered = std::max(m_buffered - 1, 0);
        if (m_task) m_task->bufferPlayed();
    }
    if (!reportFinishedChunk(m_chunks[index], index, false))
        return; // the delegate stopped or restarted the engine
    m_current = index + 1;
    if (m_current < m_chunks.size()) {
        announceStart(m_current);
    } else {
        silence();
        reportFinishedAll(false);
    }
}

void NeuralVoiceEngine::soundOutputLost()
{
    m_scheduled.clear();
    if (m_chunks.isEmpty()) return;
    // The run ends as one whose output could not start; its chunks and place stay for resume().
    endRun();
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    m_buffered = 0;
    if (reportNoSoundOutput()) reportFinishedAll(true);
}

void NeuralVoiceEngine::announceStart(qsizetype index)
{
    const SpeechChunk& chunk = m_chunks[index];
    reportSpokenRange({ 0, chunk.text.isEmpty() ? 0 : 1 }, chunk, index, chunk.startOffset);
}

void NeuralVoiceEngine::fail(quint64 number)
{
    if (number != run()) return;
    silence();
    reportFinishedAll(true);
}
