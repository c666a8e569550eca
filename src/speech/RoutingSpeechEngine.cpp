#include "speech/RoutingSpeechEngine.h"

#include "core/speech/NaturalVoice.h"

RoutingSpeechEngine::RoutingSpeechEngine(std::unique_ptr<SpeechEngine> system,
    std::unique_ptr<SpeechEngine> natural, std::function<bool()> neuralReady)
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
    const bool ready = m_neuralReady();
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
    if (m_active) m_active->append(chunks);
}

void RoutingSpeechEngine::pause()
{
    if (m_active) m_active->pause();
}

void RoutingSpeechEngine::resume()
{
    if (m_active) m_active->resume();
}

void RoutingSpeechEngine::stop()
{
    m_system->stop();
    m_natural->stop();
    m_active = nullptr;
}
