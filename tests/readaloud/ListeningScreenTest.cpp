/*
 * Drives a BlockerHost session screen whose read-aloud controller speaks through a
 * ScriptedSpeechEngine injected by makeReadAloud. It checks that the bar, the rail, finishing a
 * session and switching books follow the voice. show() seeds a 10-page book of 5000 characters,
 * 500 a page, so reported offsets map onto pages and onto the page-start offsets stored in
 * audioOffsets.
 */
#include "BookText.h"
#include "CoordinatorFixture.h"
#include "common/Patience.h"
#include "common/ScriptedSpeechEngine.h"

#include "app/scene/BlockerHost.h"
#include "app/scene/SessionListening.h"
#include "core/model/Json.h"
#include "features/session/ReaderSettings.h"
#include "ui/HoverRail.h"

#include <QTest>

namespace {

// A session screen over a fake reader, its read-aloud speaking through a scripted engine.
struct ScreenTest : CoordinatorFixture {
    ReaderSettings settings { nullptr };
    // Not owned: set each time makeReadAloud runs, and owned by the ReadAloudController it is
    // handed to.
    ScriptedSpeechEngine* engine = nullptr;
    std::unique_ptr<BlockerHost> screen;
    // show() copies this into the services, so a test must set it before calling show().
    QObject* wakeSource = nullptr;

    ScreenTest()
    {
        makeReadAloud = [this] {
            auto scripted = std::make_unique<ScriptedSpeechEngine>();
            engine = scripted.get();
            return std::make_unique<ReadAloudController>(std::move(scripted));
        };
    }

    // A 10-page book of 5,000 characters, a goal of 5 pages, the screen past its intro.
    BlockerHost& show()
    {
        PersistedBook entry = book(u"Book"_qs, 10);
        entry.text = bookText(5000);
        // A second book is seeded so switchBook has somewhere to go.
        seed({ entry, book(u"Other"_qs, 10) }, [](PersistedState& s) { s.goal = ReadingGoal::pages(5); });
        SessionCoordinator& c = make();
        c.fireBook(0, clock);
        // The services stub the reader and the wipe with plain widgets and take time from the
        // fixture's clock.
        BlockerHost::Services services;
        services.settings = &settings;
        services.clock = [this] { return clock; };
        services.calendar = [] { return Calendar(QTimeZone::utc()); };
        services.makeReader = [](const ReaderRequest&, QWidget* parent) {
            return ReaderSlot { new QWidget(parent), {}, {} };
        };
        services.makeWipe = [](std::function<void()>, QWidget* parent) { return new QWidget(parent); };
        services.wakeSource = wakeSource;
        // SIGNAL makes a string-based signal name, so wakeSource must declare woke().
        services.wakeSignal = SIGNAL(woke());
        screen = std::make_unique<BlockerHost>(c, *c.active(), *c.liveSession(), services);
        BlockerSession& s = c.liveSession()->session();
        // Ending the blur and starting to read puts the session past its intro;
        // notifySessionChanged lets the screen pick up that state.
        s.blurFinished(clock);
        s.startReading(clock);
        c.liveSession()->notifySessionChanged();
        return *screen;
    }

    // Play, pause or resume, and wait for a start's chunks.
    void toggle()
    {
        screen->listening().toggleSpeech();
        // QTRY spins the event loop until the start is done, failing after patienceMs.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->listening().isStarting(), testsupport::patienceMs);
    }

    RailButton* railButton(const QString& id) const { return screen->rail()->button(id); }
    qint64 storedOffset() const
    {
        // Returns -1 when nothing is stored for the first book.
        return stored().audioOffsets.value(Json::uuidString(coordinator->books()[0].id()), -1);
    }
};

} // namespace

TEST_F(ScreenTest, BarAndRailFollowTheVoice)
{
    BlockerHost& host = show();
    ASSERT_TRUE(host.readAloudBar());
    ASSERT_TRUE(host.rail());
    ReadAloudBar& bar = *host.readAloudBar();
    EXPECT_EQ(bar.values().positionText, u"Listen to this section"_qs);
    EXPECT_EQ(railButton(u"listen"_qs)->item().tag, u"Read aloud"_qs);
    EXPECT_FALSE(railButton(u"listen-stop"_qs));

    bar.onPlayPause();
    QTRY_COMPARE_WITH_TIMEOUT(engine->speaks.size(), 1, testsupport::patienceMs);
    // 2000 of 5000 characters at 500 a page lies on the fifth page, shown as Page 5 of 10.
    engine->reportRange(0, 2000);
    EXPECT_TRUE(bar.values().isPlaying);
    EXPECT_EQ(bar.values().positionText, u"Listening \u00B7 Page 5 of 10"_qs);
    EXPECT_EQ(railButton(u"listen"_qs)->item().icon, u"pause.fill"_qs);
    EXPECT_TRUE(railButton(u"listen-stop"_qs));
    // Listening counts as reading: the goal of 5 pages is met.
    EXPECT_FALSE(railButton(u"done"_qs)->item().disabled);

    // The rail's listen action pauses the same controller the bar drives.
    railButton(u"listen"_qs)->item().action();
    EXPECT_TRUE(bar.values().isPaused);
    bar.onStop();
    // Pausing and then stopping stores the furthest reported offset, 2000.
    EXPECT_EQ(storedOffset(), 2000);
    EXPECT_EQ(bar.values().positionText, u"Listen to this section"_qs);
}

TEST_F(ScreenTest, LeavingTheSessionStoresTheBookmarkPageAsTheListeningPosition)
{
    show();
    toggle();
    // 3200 lies on the page that starts at 3000.
    engine->reportRange(0, 3200);
    screen->doneFromRail();
    EXPECT_FALSE(coordinator->active());
    // Done moved the bookmark to page 6, where the voice was: listening goes on from its start,
    // without a word skipped.
    ASSERT_EQ(coordinator->books()[0].book.currentPage, 6);
    EXPECT_EQ(storedOffset(), 3000);
    EXPECT_EQ(engine->calls.last(), u"stop"_qs);
}

TEST_F(ScreenTest, SwitchingBooksStopsAndAligns)
{
    show();
    toggle();
    engine->reportRange(0, 1400);
    screen->switchBook();
    // 1400 lies on the page starting at 1000, so the first book keeps bookmark page 2 and offset
    // 1000 while the second book becomes active.
    EXPECT_EQ(coordinator->active()->bookIndex, 1);
    EXPECT_EQ(coordinator->books()[0].book.currentPage, 2);
    EXPECT_EQ(storedOffset(), 1000);
}

namespace {

// Gives the screen a woke() signal for services.wakeSignal; as a Q_OBJECT declared in a .cpp, it
// needs the moc include at the end of the file.
class WakeSource : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void woke();
};

} // namespace

TEST_F(ScreenTest, FocusLossAndWakePauseTheVoice)
{
    WakeSource wake;
    wakeSource = &wake;
    show();
    const struct {
        const char* name;
        std::function<void()> trigger;
    } triggers[] = {
        { "focus lost", [] { Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive); } },
        { "woke", [&wake] { Q_EMIT wake.woke(); } },
    };
    for (const auto& t : triggers) {
        toggle();
        // The first trigger leaves the voice paused, so this makes sure each trigger acts on a
        // playing voice.
        if (screen->listening().barValues().isPaused) toggle();
        ASSERT_TRUE(screen->listening().barValues().isPlaying) << t.name;
        t.trigger();
        EXPECT_TRUE(screen->listening().barValues().isPaused) << t.name;
    }
}

#include "ListeningScreenTest.moc"
