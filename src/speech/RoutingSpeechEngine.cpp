#include "speech/RoutingSpeechEngine.h"

#include "core/speech/NaturalVoice.h"

RoutingSpeechEngine::RoutingSpeechEngine(std::unique_ptr<SpeechEngine> system,
    std::unique_ptr<SpeechEngine> natural, std::function<bool()> neuralReady)
    : RoutingSpeechEngine(std::move(system), std::move(natural),
        [ready = std::move(neuralReady)](const std::function<void()>&) { return std::optional(ready()); })
{
}

RoutingSpeechEngine::RoutingSpeechEngine(
    std::unique_ptr<SpeechEngine> system, std::unique_ptr<SpeechEngine> natural, Readiness neuralReady)
    : m_system(std::move(system))
    , m_natural(std::move(natural))
    , m_neuralReady(std::move(neuralReady))
{
}

RoutingSpeechEngine::~RoutingSpeechEngine() = default;

void RoutingSpeechEngine::setDelegate(SpeechEngineDelegate* delegate)
{
    SpeechEngine::setDelegate(delegate);
    m_system->setDelegate(delegate);
    m_natural->setDelegate(delegate);
}

bool RoutingSpeechEngine::isSpeaking() const
{
    return m_active && m_active->isSpeaking();
}

void RoutingSpeechEngine::speak(
    const QList<SpeechChunk>& chunks, double rate, const std::optional<QString>& voiceIdentifier)
{
    m_pending.reset();
    auto request = std::make_shared<Pending>(Pending { chunks, rate, voiceIdentifier });
    // Stopped, replaced or destroyed meanwhile, the request is gone and the answer does nothing.
    const std::optional<bool> ready = m_neuralReady([this, weak = std::weak_ptr(request)] {
        const std::shared_ptr<Pending> request = weak.lock();
        if (!request) return;
        m_pending.reset();
        speak(request->chunks, request->rate, request->voice);
        if (request->paused) pause();
    });
    if (ready || !NaturalVoice::voice(voiceIdentifier)) {
        route(ready.value_or(false), chunks, rate, voiceIdentifier);
        return;
    }
    // Nothing speaks until it is known which engine does.
    m_system->stop();
    m_natural->stop();
    m_active = nullptr;
    m_pending = std::move(request);
}

void RoutingSpeechEngine::route(
    bool ready, const QList<SpeechChunk>& chunks, double rate, const std::optional<QString>& voiceIdentifier)
{
    const bool neural = NaturalVoice::voice(voiceIdentifier).has_value();
    if (ready && neural) {
        m_system->stop();
        m_active = m_natural.get();
        m_natural->speak(chunks, rate, voiceIdentifier);
        return;
    }
    m_natural->stop();
    m_active = m_system.get();
    // A neural voice that cannot speak now gives way to the automatic system voice.
    m_system->speak(chunks, rate, neural ? std::nullopt : voiceIdentifier);
}

void RoutingSpeechEngine::append(const QList<SpeechChunk>& chunks)
{
    if (m_pending)
        m_pending->chunks += chunks;
    else if (m_active)
        m_active->append(chunks);
}

void RoutingSpeechEngine::pause()
{
    if (m_pending)
        m_pending->paused = true;
    else if (m_active)
        m_active->pause();
}

void RoutingSpeechEngine::resume()
{
    if (m_pending)
        m_pending->paused = false;
    else if (m_active)
        m_active->resume();
}

void RoutingSpeechEngine::stop()
{
    m_pending.reset();
    m_system->stop();
    m_natural->stop();
    m_active = nullptr;
}
