#pragma once
// The Settings tab's voice preview: speaks one sample sentence with an engine of its own, apart
// from any reading session's engine, and says whether it is playing.
#include "speech/SpeechEngine.h"

#include <QObject>
#include <functional>
#include <memory>

class SpeechTester : public QObject, public SpeechEngineDelegate {
    Q_OBJECT
public:
    static inline const QString sampleSentence
        = QStringLiteral("This is how Tomelio will sound when it reads your books aloud.");

    // Over the application's routing engine.
    explicit SpeechTester(QObject* parent = nullptr);
    explicit SpeechTester(std::unique_ptr<SpeechEngine> engine, QObject* parent = nullptr);
    // Silences the engine: a preview does not outlive the screen that started it.
    ~SpeechTester() override;

    bool testing() const { return m_testing; }
    SpeechEngine& engine() { return *m_engine; }

    // Stops a preview that is playing; otherwise speaks the sample sentence at the rate (1.0 is
    // normal speed) with the voice (none for the automatic choice).
    void toggle(double rate, const std::optional<QString>& voiceID);

    void engineDidSpeakRange(SpeechEngine&, SpeechRange, const SpeechChunk&, qsizetype, qsizetype) override {
    }
    void engineDidFinishChunk(SpeechEngine&, const SpeechChunk&, qsizetype, bool) override { }
    void engineDidFinishAll(SpeechEngine& engine, bool cancelled) override;

Q_SIGNALS:
    void testingChanged(bool testing);

private:
    void setTesting(bool testing);

    std::unique_ptr<SpeechEngine> m_engine;
    bool m_testing = false;
};
