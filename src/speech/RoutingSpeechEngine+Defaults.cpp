#include "speech/NaturalVoiceLibrary.h"
#include "speech/NeuralVoiceEngine.h"
#include "speech/RoutingSpeechEngine.h"
#include "speech/SystemVoiceEngine.h"

RoutingSpeechEngine::RoutingSpeechEngine()
    : RoutingSpeechEngine(std::make_unique<SystemVoiceEngine>(),
        std::make_unique<NeuralVoiceEngine>(NaturalVoiceLibrary::manager()),
        [] { return NaturalVoiceLibrary::shared().isReady(); })
{
}
