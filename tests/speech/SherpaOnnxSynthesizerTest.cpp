#include "TinyKokoroModel.h"

#include "core/speech/NaturalVoice.h"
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

TEST(SherpaOnnxSynthesizer, SpeakerIdsFollowThePublishedOrder)
{
    // The speaker order published with kokoro-multi-lang-v1_0: a speaker's id is its place here.
    const QStringList published { "af_alloy", "af_aoede", "af_bella", "af_heart", "af_jessica", "af_kore",
        "af_nicole", "af_nova", "af_river", "af_sarah", "af_sky", "am_adam", "am_echo", "am_eric",
        "am_fenrir", "am_liam", "am_michael", "am_onyx", "am_puck", "am_santa", "bf_alice", "bf_emma",
        "bf_isabella", "bf_lily", "bm_daniel", "bm_fable", "bm_george", "bm_lewis", "ef_dora", "em_alex",
        "ff_siwis", "hf_alpha", "hf_beta", "hm_omega", "hm_psi", "if_sara", "im_nicola", "jf_alpha",
        "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo", "pf_dora", "pm_alex", "pm_santa",
        "zf_xiaobei", "zf_xiaoni", "zf_xiaoxiao", "zf_xiaoyi", "zm_yunjian", "zm_yunxi", "zm_yunxia",
        "zm_yunyang" };
    ASSERT_EQ(published.size(), 53);
    for (const NaturalVoice& voice : NaturalVoice::all())
        EXPECT_EQ(SherpaOnnxSynthesizer::speakerId(voice.kokoroName), published.indexOf(voice.kokoroName))
            << voice.kokoroName.toStdString();
    EXPECT_FALSE(SherpaOnnxSynthesizer::speakerId("Heart"));
}

} // namespace
