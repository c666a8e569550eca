#include "core/speech/ReadAloudState.h"
#include "core/speech/NaturalVoice.h"

#include <gtest/gtest.h>

using Playback = ReadAloudState::Playback;

TEST(ReadAloudState, InitKeepsOffsetAndRateInRange)
{
    EXPECT_EQ(ReadAloudState(Playback::stopped, std::nullopt, -5, 2.0, std::nullopt).offset, 0);
    EXPECT_EQ(ReadAloudState(Playback::stopped, std::nullopt, -5, 2.0, std::nullopt).rate, 1.3);
    EXPECT_EQ(ReadAloudState(Playback::stopped, std::nullopt, 7, 0.1, std::nullopt).rate, 0.7);
    EXPECT_EQ(ReadAloudState(Playback::stopped, std::nullopt, 7, std::nan(""), std::nullopt).rate, 1.0);
}

TEST(ReadAloudState, CycleRateStepsAndWraps)
{
    const struct {
        double from, to;
    } cases[] = {
        { 0.7, 0.85 },
        { 0.85, 1.0 },
        { 0.9, 1.0 },
        { 1.0, 1.15 },
        { 0.9995, 1.15 },
        { 1.2, 1.3 },
        { 1.3, 0.85 },
    };
    for (const auto& c : cases) {
        ReadAloudState state;
        state.setRate(c.from);
        state.cycleRate();
        EXPECT_DOUBLE_EQ(state.rate, c.to) << c.from;
    }
}

TEST(ReadAloudState, RateLabels)
{
    const struct {
        double rate;
        QString label;
    } cases[] = {
        { 0.7, u"0.7\u00D7"_qs },
        { 0.85, u"0.85\u00D7"_qs },
        { 1.0, u"1\u00D7"_qs },
        { 1.15, u"1.1\u00D7"_qs },
        { 1.3, u"1.3\u00D7"_qs },
    };
    for (const auto& c : cases) {
        ReadAloudState state;
        state.setRate(c.rate);
        EXPECT_EQ(state.rateLabel(), c.label) << c.rate;
    }
}

TEST(ReadAloudState, PlaybackMovesAndTheOffsetOnlyGrowsWhileActive)
{
    const QUuid book = QUuid::createUuid();
    ReadAloudState state;
    state.pause();
    state.resume();
    EXPECT_EQ(state.playback, Playback::stopped);
    state.advance(50);
    EXPECT_EQ(state.offset, 0);

    state.start(book, -3);
    EXPECT_EQ(state.playback, Playback::playing);
    EXPECT_EQ(state.offset, 0);
    state.advance(40);
    state.advance(20);
    EXPECT_EQ(state.offset, 40);
    state.resume();
    EXPECT_EQ(state.playback, Playback::playing);
    state.pause();
    state.pause();
    EXPECT_EQ(state.playback, Playback::paused);
    state.advance(45);
    EXPECT_EQ(state.offset, 45);

    state.stop();
    state.advance(90);
    EXPECT_EQ(state, ReadAloudState(Playback::stopped, book, 45, 1.0, std::nullopt));
}

TEST(ReadAloudState, VoiceEmptyIsAutomatic)
{
    ReadAloudState state;
    state.setVoice(u""_qs);
    EXPECT_EQ(state.voiceIdentifier, std::nullopt);
    state.setVoice(NaturalVoice::all()[3].identifier());
    EXPECT_EQ(state.voiceIdentifier, u"natural:bf_emma"_qs);
    state.setVoice(std::nullopt);
    EXPECT_EQ(state.voiceIdentifier, std::nullopt);
}

TEST(ReadAloudState, CodingIsLenientButTyped)
{
    const QUuid book = QUuid::createUuid();
    const ReadAloudState full(Playback::paused, book, 12, 1.15, u"natural:af_heart"_qs);
    EXPECT_EQ(ReadAloudState::fromJson(full.toJson()), full);
    EXPECT_EQ(full.toJson().value(u"playback"_qs).toString(), u"paused"_qs);
    EXPECT_FALSE(ReadAloudState().toJson().contains(u"bookID"_qs));
    EXPECT_FALSE(ReadAloudState().toJson().contains(u"voiceIdentifier"_qs));

    EXPECT_EQ(ReadAloudState::fromJson({}), ReadAloudState());
    EXPECT_EQ(ReadAloudState::fromJson({ { u"rate"_qs, 5 } })->rate, 1.3);
    EXPECT_EQ(ReadAloudState::fromJson({ { u"offset"_qs, -3 } })->offset, 0);
    EXPECT_EQ(ReadAloudState::fromJson({ { u"bookID"_qs, QJsonValue::Null } }), ReadAloudState());
    EXPECT_FALSE(ReadAloudState::fromJson({ { u"playback"_qs, u"rewinding"_qs } }));
    EXPECT_FALSE(ReadAloudState::fromJson({ { u"offset"_qs, u"12"_qs } }));
    EXPECT_FALSE(ReadAloudState::fromJson({ { u"rate"_qs, true } }));
}

TEST(NaturalVoice, IdentifiersNameCatalogueVoicesOnly)
{
    ASSERT_EQ(NaturalVoice::all().size(), 8);
    EXPECT_EQ(NaturalVoice::defaultVoice(), (NaturalVoice { u"af_heart"_qs, u"Heart"_qs, u"American"_qs }));
    EXPECT_EQ(NaturalVoice::defaultVoice().identifier(), u"natural:af_heart"_qs);
    EXPECT_EQ(NaturalVoice::voice(u"natural:bm_george"_qs),
        (NaturalVoice { u"bm_george"_qs, u"George"_qs, u"British"_qs }));
    for (const std::optional<QString>& identifier : { std::optional<QString>(u"natural:"_qs),
             std::optional<QString>(u"natural:Heart"_qs), std::optional<QString>(u"af_heart"_qs),
             std::optional<QString>(u"Natural:af_heart"_qs), std::optional<QString>() })
        EXPECT_EQ(NaturalVoice::voice(identifier), std::nullopt)
            << identifier.value_or(u"(none)"_qs).toStdString();
}
