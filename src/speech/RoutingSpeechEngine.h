#pragma once
// The speech engine the application creates: a system-voice engine and a neural-voice engine,
// one of which is picked at every speak(). Reports come straight from the inner engine that
// speaks, naming that engine.
#include "speech/SpeechEngine.h"

#include <functional>
#include <memory>

class RoutingSpeechEngine final : public SpeechEngine {
public:
    // Over the espeak-ng engine and a neural engine on the shared synthesiser; neural voices
    // speak when the natural voice library reports them installed.
    RoutingSpeechEngine();
    // Over the given engines; neuralReady says whether neural voices may speak now.
    RoutingSpeechEngine(std::unique_ptr<SpeechEngine> system, std::unique_ptr<SpeechEngine> natural,
        std::function<bool()> neuralReady);
    ~RoutingSpeechEngine() override;

    void setDelegate(SpeechEngineDelegate* delegate) override;

    bool isSpeaking() const override;
    void speak(const QList<SpeechChunk>& chunks, double rate,
        const std::optional<QString>& voiceIdentifier) override;
    void append(const QList<SpeechChunk>& chunks) override;
    void pause() override;
    void resume() override;
    void stop() override;

private:
    std::unique_ptr<SpeechEngine> m_system;
    std::unique_ptr<SpeechEngine> m_natural;
    std::function<bool()> m_neuralReady;
    SpeechEngine* m_active = nullptr;
};
