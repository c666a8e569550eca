#pragma once
// The few parts of the sherpa-onnx C library (release 1.13.8) the neural synthesiser calls. No
// header ships with the library, so the layouts are declared here; the library is loaded at run
// time and its version checked, and a missing or different library leaves neural voices off.
#include <QString>

#include <cstdint>
#include <optional>

namespace SherpaOnnxApi {

inline constexpr const char* expectedVersion = "1.13.8";

struct VitsModelConfig {
    const char* model;
    const char* lexicon;
    const char* tokens;
    const char* dataDir;
    float noiseScale;
    float noiseScaleW;
    float lengthScale;
    const char* dictDir;
};

struct MatchaModelConfig {
    const char* acousticModel;
    const char* vocoder;
    const char* lexicon;
    const char* tokens;
    const char* dataDir;
    float noiseScale;
    float lengthScale;
    const char* dictDir;
};

struct KokoroModelConfig {
    const char* model;
    const char* voices;
    const char* tokens;
    const char* dataDir;
    float lengthScale;
    const char* dictDir;
    const char* lexicon;
    const char* lang;
};

// The leading part of the library's model configuration. The library reads further model
// families after these; they stay zero (unused) because the whole configuration is embedded in
// a larger zeroed block, see TtsConfigBlock.
struct TtsModelConfigHead {
    VitsModelConfig vits;
    int32_t numThreads;
    int32_t debug;
    const char* provider;
    MatchaModelConfig matcha;
    KokoroModelConfig kokoro;
};
static_assert(offsetof(TtsModelConfigHead, kokoro) == 0x80, "layout of release 1.13.8");

// The configuration as passed to the library: the model head, then zeros for every later model
// family and for the general options (zero means each option's default).
struct TtsConfigBlock {
    TtsModelConfigHead model;
    unsigned char rest[4096];
};

struct GeneratedAudio {
    const float* samples;
    int32_t n;
    int32_t sampleRate;
};

struct OfflineTts;

struct Functions {
    const char* (*getVersionStr)();
    const OfflineTts* (*createOfflineTts)(const TtsConfigBlock*);
    void (*destroyOfflineTts)(const OfflineTts*);
    int32_t (*sampleRate)(const OfflineTts*);
    int32_t (*numSpeakers)(const OfflineTts*);
    const GeneratedAudio* (*generate)(const OfflineTts*, const char* text, int32_t sid, float speed);
    void (*destroyGeneratedAudio)(const GeneratedAudio*);
};

// The library's functions, or absent when it is missing or of another release. Loaded once.
const Functions* functions();
// Why neural voices cannot run here, or absent when they can.
std::optional<QString> unsupportedReason();

} // namespace SherpaOnnxApi
