#include "speech/NaturalVoiceLibrary.h"
#include "speech/NeuralVoiceEngine.h"
#include "speech/RoutingSpeechEngine.h"
#include "speech/SystemVoiceEngine.h"

RoutingSpeechEngine::RoutingSpeechEngine()
    : RoutingSpeechEngine(std::make_unique<SystemVoiceEngine>(),
        std::make_unique<NeuralVoiceEngine>(NaturalVoiceLibrary::manager()),
        [](std::function<void()> known) -> std::optional<bool> {
            NaturalVoiceLibrary& library = NaturalVoiceLibrary::shared();
            if (!library.isChecking()) return library.isReady();
            library.whenChecked(std::move(known));
            return std::nullopt;
        })
{
}
