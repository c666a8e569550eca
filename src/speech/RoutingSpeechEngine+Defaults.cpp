#include "speech/AVSpeechEngine.h"
#include "speech/KokoroEngine.h"
#include "speech/NaturalVoiceLibrary.h"
#include "speech/RoutingSpeechEngine.h"

RoutingSpeechEngine::RoutingSpeechEngine()
    : RoutingSpeechEngine(std::make_unique<AVSpeechEngine>(),
        std::make_unique<KokoroEngine>(NaturalVoiceLibrary::manager()),
        [] { return NaturalVoiceLibrary::shared().isReady(); })
{
}
