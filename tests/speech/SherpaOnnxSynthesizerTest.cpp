#include "TinyKokoroModel.h"

#include "speech/SherpaOnnxApi.h"
#include "speech/SherpaOnnxSynthesizer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(SherpaOnnxSynthesizer, SpeaksWithAGeneratedModel)
{
    if (SherpaOnnxApi::unsupportedReason())
        GTEST_SKIP() << "sherpa-onnx is not installed; run scripts/setup.sh";
    QTemporaryDir dir;
    ASSERT_TRUE(tinykokoro::writeTo(dir.path()));
    SherpaOnnxSynthesizer synth(dir.path());
    const auto ready = synth.initialize();
    ASSERT_TRUE(ready) << ready.error().toStdString();
    const auto samples = synth.synthesize("Hello there.", "af_heart", 1.0f);
    ASSERT_TRUE(samples) << samples.error().toStdString();
    EXPECT_GE(samples->size(), size_t(tinykokoro::styleRepeats * tinykokoro::styleWidth));
}

TEST(SherpaOnnxSynthesizer, AnIncompleteModelIsAnErrorNotACrash)
{
    QTemporaryDir dir;
    ASSERT_TRUE(tinykokoro::writeTo(dir.path()));
    QFile::remove(dir.filePath("voices.bin"));
    SherpaOnnxSynthesizer synth(dir.path());
    EXPECT_FALSE(synth.initialize());
    EXPECT_FALSE(synth.synthesize("Hello.", "af_heart", 1.0f));
}

TEST(SherpaOnnxSynthesizer, MapsEveryCatalogueVoiceToASpeaker)
{
    for (const char* voice : { "af_heart", "af_bella", "af_nicole", "bf_emma", "af_sarah", "am_michael",
             "am_fenrir", "bm_george" })
        EXPECT_TRUE(SherpaOnnxSynthesizer::speakerId(voice)) << voice;
    EXPECT_FALSE(SherpaOnnxSynthesizer::speakerId("Heart"));
}

} // namespace
