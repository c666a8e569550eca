#pragma once
// The engine sessions speak with until the system's voices are available: every run ends at once
// as a failed one, so read-aloud goes straight back to stopped.
#include "speech/SpeechEngine.h"

class SilentSpeechEngine final : public SpeechEngine {
public:
    bool isSpeaking() const override { return false; }
    void speak(const QList<SpeechChunk>& chunks, double, const std::optional<QString>&) override
    {
        endRun();
        if (!chunks.isEmpty()) reportFinishedAll(true);
    }
    void pause() override { }
    void resume() override { }
    void stop() override { endRun(); }
};
