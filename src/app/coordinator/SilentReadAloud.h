#pragma once
// The read-aloud model a session holds until a speaking one is plugged in: it never speaks.
#include "core/speech/ReadAloudControlling.h"

class SilentReadAloud final : public ReadAloudControlling {
public:
    bool isSpeaking() const override { return false; }
    void stop() override { }
};
