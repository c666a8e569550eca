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
    // Whether neural voices may speak now; none while that is still being found out, and then
    // `known` is called on the GUI thread once it is.
    using Readiness = std::function<std::optional<bool>(std::function<void()> known)>;

    // Over the given engines; neuralReady says whether neural voices may speak now.
    RoutingSpeechEngine(std::unique_ptr<SpeechEngine> system, std::unique_ptr<SpeechEngine> natural,
        std::function<bool()> neuralReady);
    RoutingSpeechEngine(
        std::unique_ptr<SpeechEngine> system, std::unique_ptr<SpeechEngine> natural, Readiness neuralReady);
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
    // A speak() with a neural voice waiting for readiness to be known, and what came after it.
    struct Pending {
        QList<SpeechChunk> chunks;
        double rate;
        std::optional<QString> voice;
        bool paused = false;
    };

    void route(bool ready, const QList<SpeechChunk>& chunks, double rate,
        const std::optional<QString>& voiceIdentifier);

    std::unique_ptr<SpeechEngine> m_system;
    std::unique_ptr<SpeechEngine> m_natural;
    Readiness m_neuralReady;
    SpeechEngine* m_active = nullptr;
    std::shared_ptr<Pending> m_pending;
};
