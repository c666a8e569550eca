#pragma once
// The on-device neural speech synthesiser as the engines and the voice library use it. Calls may
// come from any thread; an implementation serialises them itself.
#include <QString>
#include <QThreadPool>

#include <expected>
#include <vector>

class NeuralSynthesizer {
public:
    virtual ~NeuralSynthesizer() = default;

    // Loads the models; afterwards synthesize() can run. Loading again is cheap.
    virtual std::expected<void, QString> initialize() = 0;
    // Mono float samples at 24,000 Hz; empty when the text gives no audio.
    virtual std::expected<std::vector<float>, QString> synthesize(
        const QString& text, const QString& voice, float speed)
        = 0;
};

// Threads for work that calls a synthesiser, whose calls wait for one another and for playback.
QThreadPool& synthesisThreads();
