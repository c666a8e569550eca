#include "SettingsScreen.h"
#include "common/Patience.h"

#include "ModelRelease.h"
#include "features/settings/SpeechTester.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace {

using Kind = NaturalVoiceLibrary::Status::Kind;

const SpeechVoiceOption alex { "en-us+alex", "Alex", false };
const SpeechVoiceOption samantha { "en-gb+sam", "Samantha", true };

} // namespace

struct ReadAloudSectionTest : SettingsScreen {
    ModelRelease release;

    ReadAloudSectionTest() { releaseUrl = release.releaseUrl(); }

    ReadAloudSettingsSection& section() { return *view->readAloudSection(); }

    // The texts the natural-voices row shows, sorted.
    QStringList naturalRowTexts()
    {
        QStringList out;
        for (QLabel* label : section().naturalVoicesRow()->findChildren<QLabel*>())
            if (label->isVisibleTo(section().naturalVoicesRow()) && !label->text().isEmpty())
                out << label->text();
        out.sort();
        return out;
    }

    void install()
    {
        natural->install();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return natural->isReady() || natural->status().kind() == Kind::failed; },
                testsupport::patienceMs));
        ASSERT_TRUE(natural->isReady()) << natural->status().message().toStdString();
    }
};

TEST_F(ReadAloudSectionTest, MenuWithoutVoicesHoldsOnlyTheAutomaticChoice)
{
    show();
    EXPECT_EQ(items(section().voiceMenu()), QStringList { "✓ Best available" });
    EXPECT_EQ(section().voiceButton()->text(), QStringLiteral("Best available"));
}

TEST_F(ReadAloudSectionTest, SystemVoicesAreListedAndChosen)
{
    systemVoices = { samantha, alex };
    bestVoice = samantha;
    show();
    EXPECT_EQ(items(section().voiceMenu()),
        (QStringList { "✓ Best available (Samantha)", "Samantha · Enhanced", "Alex" }));

    item(section().voiceMenu(), QStringLiteral("Alex"))->trigger();
    EXPECT_EQ(coordinator->speechVoiceID(), alex.identifier);
    EXPECT_EQ(stored().speechVoiceID, alex.identifier);
    EXPECT_EQ(section().voiceButton()->text(), QStringLiteral("Alex"));
    EXPECT_EQ(items(section().voiceMenu()),
        (QStringList { "Best available (Samantha)", "Samantha · Enhanced", "✓ Alex" }));

    item(section().voiceMenu(), QStringLiteral("Best available (Samantha)"))->trigger();
    EXPECT_EQ(coordinator->speechVoiceID(), std::nullopt);
}

TEST_F(ReadAloudSectionTest, NaturalVoicesAppearOnceInstalledAndBecomeTheAutomaticChoice)
{
    systemVoices = { alex };
    show();
    EXPECT_EQ(items(section().voiceMenu()), (QStringList { "✓ Best available", "Alex" }));
    // The row says what the installation is doing while it unpacks.
    QStringList whileUnpacking;
    QObject::connect(natural.get(), &NaturalVoiceLibrary::statusChanged, [&] {
        if (natural->status().kind() == Kind::installing) whileUnpacking = naturalRowTexts();
    });
    install();
    EXPECT_EQ(whileUnpacking, QStringList { "Installing natural voices…" });
    EXPECT_EQ(coordinator->speechVoiceID(), QStringLiteral("natural:af_heart"));
    EXPECT_EQ(stored().speechVoiceID, QStringLiteral("natural:af_heart"));
    EXPECT_EQ(section().voiceButton()->text(), QStringLiteral("Heart"));
    EXPECT_EQ(items(section().voiceMenu()),
        (QStringList { "Best available", "Natural", "✓ Heart · American", "Bella · American",
            "Nicole · American", "Emma · British", "Sarah · American", "Michael · American",
            "Fenrir · American", "George · British", "---", "Alex" }));
    EXPECT_EQ(naturalRowTexts(), QStringList { "Natural voices installed" });
    EXPECT_TRUE(section().naturalVoicesRow()->findChildren<QPushButton*>().isEmpty());
}

TEST_F(ReadAloudSectionTest, InstallKeepsAChosenSystemVoice)
{
    systemVoices = { alex };
    make();
    coordinator->setSpeechVoice(alex.identifier);
    show();
    install();
    EXPECT_EQ(coordinator->speechVoiceID(), alex.identifier);
}

TEST_F(ReadAloudSectionTest, NaturalVoiceChosenWhileNotReadyFallsBackToBestAvailable)
{
    systemVoices = { alex };
    bestVoice = alex;
    make();
    coordinator->setSpeechVoice(QStringLiteral("natural:am_michael"));
    show();
    EXPECT_EQ(section().voiceButton()->text(), QStringLiteral("Best available (Alex)"));
    EXPECT_EQ(items(section().voiceMenu()), (QStringList { "Best available (Alex)", "Alex" }));
}

TEST_F(ReadAloudSectionTest, NaturalVoicesRowFollowsTheStatus)
{
    unsupported = QStringLiteral("Neural voices are not available on this system.");
    show();
    EXPECT_EQ(naturalRowTexts(), QStringList { *unsupported });
    EXPECT_TRUE(section().naturalVoicesRow()->findChildren<QPushButton*>().isEmpty());

    // A download that fails offers a retry.
    view.reset();
    natural.reset();
    unsupported.reset();
    releaseUrl = release.server.url("/no-such-release");
    show();
    EXPECT_EQ(naturalRowTexts(),
        (QStringList { "Far more human than the system voices. One-time download, then they work offline.",
            "Natural voices" }));
    // Nothing answers at the release's address.
    QPushButton* download = section().naturalVoicesRow()->findChild<QPushButton*>();
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->text(), QStringLiteral("Download"));
    download->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return natural->status().kind() == Kind::failed; }, testsupport::patienceMs));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(naturalRowTexts().size(), 1);
    EXPECT_TRUE(naturalRowTexts()[0].startsWith(QStringLiteral("Download failed: ")));
    EXPECT_EQ(section().naturalVoicesRow()->findChild<QPushButton*>()->text(), QStringLiteral("Retry"));
}

TEST_F(ReadAloudSectionTest, TabFollowsTheDrawnOrderWhenTheNaturalRowChanges)
{
    // The section's stops in the order Tab visits them, from the voice menu on.
    auto tabOrder = [this] {
        QStringList stops;
        QWidget* w = section().voiceButton();
        do {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&section())
                && section().isAncestorOf(w)) {
                const auto* button = qobject_cast<QAbstractButton*>(w);
                stops << (w == section().voiceButton() ? QStringLiteral("voice")
                        : button                       ? button->text()
                                                       : w->accessibleName());
            }
            w = w->nextInFocusChain();
        } while (w != section().voiceButton());
        return stops;
    };
    releaseUrl = release.server.url("/no-such-release");
    show();
    EXPECT_EQ(tabOrder(), (QStringList { "voice", "Download", "Speech rate", "Test voice" }));
    section().naturalVoicesRow()->findChild<QPushButton*>()->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return natural->status().kind() == Kind::failed; }, testsupport::patienceMs));
    EXPECT_EQ(tabOrder(), (QStringList { "voice", "Retry", "Speech rate", "Test voice" }));
}

TEST_F(ReadAloudSectionTest, RateSliderStoresTheClampedRate)
{
    show();
    QSlider* slider = section().rateSlider();
    EXPECT_EQ(section().rateText()->text(), QStringLiteral("1×"));
    slider->setValue(slider->minimum());
    EXPECT_DOUBLE_EQ(coordinator->speechRate(), 0.7);
    EXPECT_EQ(section().rateText()->text(), QStringLiteral("0.7×"));
    slider->setValue(slider->maximum());
    EXPECT_DOUBLE_EQ(coordinator->speechRate(), 1.3);
    EXPECT_DOUBLE_EQ(stored().speechRate, 1.3);
    EXPECT_EQ(section().rateText()->text(), QStringLiteral("1.3×"));
    EXPECT_EQ(slider->accessibleName(), QStringLiteral("Speech rate"));
}

TEST_F(ReadAloudSectionTest, PreviewSpeaksTheSampleAndStops)
{
    make();
    coordinator->setSpeechRate(0.85);
    coordinator->setSpeechVoice(alex.identifier);
    show();
    QPushButton* button = section().previewButton();
    EXPECT_EQ(button->text(), QStringLiteral("Test voice"));
    button->click();
    EXPECT_EQ(engine->calls, QStringList { "speak" });
    ASSERT_EQ(engine->chunks().size(), 1);
    EXPECT_EQ(engine->speaks.last().rate, 0.85);
    EXPECT_EQ(engine->speaks.last().voice, u"en-us+alex"_qs);
    EXPECT_EQ(button->text(), QStringLiteral("Stop"));
    button->click();
    EXPECT_EQ(engine->calls.last(), QStringLiteral("stop"));
    EXPECT_EQ(button->text(), QStringLiteral("Test voice"));

    // Played to its end, the preview is over; the next one starts from the beginning.
    button->click();
    engine->finishRun();
    EXPECT_EQ(button->text(), QStringLiteral("Test voice"));
    button->click();
    EXPECT_EQ(engine->calls.last(), QStringLiteral("speak"));
    EXPECT_EQ(engine->speaks.last().voice, u"en-us+alex"_qs);
}

namespace {

// Writes its calls to a log that outlives it; optionally ends every run from inside speak(), as an
// engine without audio output does.
class LoggingEngine final : public SpeechEngine {
public:
    LoggingEngine(std::shared_ptr<QStringList> log, bool refuses)
        : m_log(std::move(log))
        , m_refuses(refuses)
    {
    }
    bool isSpeaking() const override { return m_live; }
    void speak(const QList<SpeechChunk>& chunks, double, const std::optional<QString>&) override
    {
        endRun();
        *m_log << QStringLiteral("speak ") + chunks.value(0).text;
        m_live = !chunks.isEmpty() && !m_refuses;
        if (m_refuses) reportFinishedAll(true);
    }
    void append(const QList<SpeechChunk>&) override { }
    void pause() override { }
    void resume() override { }
    void stop() override
    {
        endRun();
        m_live = false;
        *m_log << QStringLiteral("stop");
    }

private:
    std::shared_ptr<QStringList> m_log;
    bool m_refuses;
    bool m_live = false;
};

} // namespace

TEST(SpeechTesterTest, EngineThatCannotStartReturnsToIdle)
{
    auto log = std::make_shared<QStringList>();
    SpeechTester tester(std::make_unique<LoggingEngine>(log, true));
    tester.toggle(1.0, std::nullopt);
    EXPECT_FALSE(tester.testing());
    EXPECT_EQ(*log, QStringList { "speak " + SpeechTester::sampleSentence });
}

TEST(SpeechTesterTest, LeavingTheScreenSilencesThePreview)
{
    auto log = std::make_shared<QStringList>();
    {
        SpeechTester tester(std::make_unique<LoggingEngine>(log, false));
        tester.toggle(1.0, std::nullopt);
        EXPECT_TRUE(tester.testing());
    }
    EXPECT_EQ(*log, (QStringList { "speak " + SpeechTester::sampleSentence, "stop" }));
}
