#include "../ui/LayoutCheck.h"
#include "FakeCatalog.h"
#include "FakeLibrary.h"
#include "common/Patience.h"
#include "features/onboarding/BooksStepView.h"
#include "features/onboarding/OnboardingDraft.h"
#include "features/onboarding/OnboardingSuggestions.h"
#include "features/onboarding/OnboardingView.h"
#include "platform/PermissionRefresh.h"
#include "ui/FocusRing.h"
#include "ui/ScrollTopFade.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The onboarding window's smallest size and the window's first size, menu bar included.
const QSize windowSizes[] = { QSize(480, 620), QSize(900, 680) };

// Whether the catalogue answers the suggestions strip with a failure.
bool catalogueOffline = false;

struct Onboarding {
    QTemporaryDir dir;
    QSettings defaults { dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat };
    FakeLibrary library;
    std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
    QMainWindow window;
    OnboardingView* view = nullptr;
    // The lines of the files a pick could not add.
    QStringList failures { QStringLiteral("Some Book With a Long Name: The file isn't a valid EPUB."),
        QStringLiteral("Another: couldn't read that file.") };

    // The books a pick adds.
    QList<OnboardedBookPreview> added;
    // What the system says of the accessibility permission.
    bool trusted = false;

    Onboarding(OnboardingStep step, QSize size, QList<OnboardedBookPreview> existing = {},
        QSize minimum = windowSizes[0])
    {
        OnboardingState state;
        state.step = step;
        state.firstName = QStringLiteral("Ada");
        state.frequency = ReadingFrequency::twiceDaily;
        state.bookCount = existing.size();
        OnboardingDraft::save(state, defaults);
        catalog->answer = [](const QString&, int) {
            FakeCatalog::Result result;
            if (catalogueOffline) {
                result.error = CatalogError::network(QStringLiteral("offline"));
                return result;
            }
            result.keys = QStringList {};
            for (int i = 0; i < 20; ++i)
                result.keys->append(i % 3 == 0
                        ? QStringLiteral("a-title-far-too-long-for-a-small-card-%1").arg(i)
                        : QStringLiteral("b%1").arg(i));
            return result;
        };
        OnboardingView::Callbacks callbacks;
        callbacks.onPickBooks
            = [this](std::function<void(const QString&)>) -> QCoro::Task<BookImportOutcome> {
            co_return BookImportOutcome { added, failures };
        };
        callbacks.discoverBooks
            = [this](std::function<void(const OnboardedBookPreview&)> onAdded) -> QWidget* {
            return new OnboardingSuggestions(
                library, CatalogClient(catalog, FakeCatalog::endpoints()), std::move(onAdded));
        };
        view = new OnboardingView(existing, callbacks, defaults,
            { [this] { return trusted; }, [] { return LaunchAtLogin::Status::off; }, [] { return false; },
                nullptr });
        window.menuBar()->addMenu(QStringLiteral("Tomelio"));
        window.setCentralWidget(view);
        window.setMinimumSize(minimum);
        window.resize(size);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(400); // the step fades in
    }

    void expectNoFaults()
    {
        const QStringList faults = layoutcheck::faults(&window);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    }
};

TEST(OnboardingLayout, EveryStepFitsAtEverySize)
{
    for (const OnboardingStep step : { OnboardingStep::welcome, OnboardingStep::time, OnboardingStep::goal,
             OnboardingStep::permissions, OnboardingStep::guide, OnboardingStep::done })
        for (const QSize size : windowSizes) {
            SCOPED_TRACE(QStringLiteral("step %1 at %2").arg(int(step)).arg(size.width()).toStdString());
            Onboarding screen(step, size);
            screen.expectNoFaults();
        }
}

TEST(OnboardingLayout, TheBooksStepFitsWithManyBooksFailuresAndSuggestions)
{
    QList<OnboardedBookPreview> thirty;
    for (int i = 0; i < 30; ++i)
        thirty.append({ QUuid::createUuid(), QStringLiteral("Book %1").arg(i), std::nullopt });
    for (const QSize size : windowSizes) {
        SCOPED_TRACE(size.width());
        {
            // No book yet: "Skip for now" shows without scrolling.
            Onboarding screen(OnboardingStep::books, size);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    auto* strip = screen.view->findChild<OnboardingSuggestions*>();
                    return strip && !strip->feed().items.isEmpty();
                },
                testsupport::patienceMs));
            screen.expectNoFaults();
            QPushButton* skip = nullptr;
            for (QPushButton* button : screen.view->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Skip for now")) skip = button;
            ASSERT_TRUE(skip && skip->isVisible());
            if (size == windowSizes[1]) {
                auto* scroll = screen.view->findChild<QScrollArea*>();
                const QRect shown(skip->mapTo(scroll->viewport(), QPoint(0, 0)), skip->size());
                EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << shown.y();
            }
        }
        // Thirty books, then fifteen files that could not be added: more lines than the view holds.
        for (const int failed : { 2, 15 }) {
            SCOPED_TRACE(failed);
            Onboarding screen(OnboardingStep::books, size, thirty);
            for (int i = screen.failures.size(); i < failed; ++i)
                screen.failures << QStringLiteral("Book %1: couldn't read that file.").arg(i);
            auto* step = qobject_cast<BooksStepView*>(screen.view->stepView());
            ASSERT_TRUE(step);
            QCoro::waitFor(step->pickBooks());
            EXPECT_EQ(
                screen.view->findChild<QLabel*>(QStringLiteral("moreBooks"))->text(), QStringLiteral("+20"));
            screen.expectNoFaults();
        }
    }
}

TEST(OnboardingLayout, ThePermissionsNoteShowsWholeWithoutScrolling)
{
    // The first window size on X with openbox, whose menu bar and window frame take about 20 pixels
    // more of its height than the offscreen platform's.
    Onboarding screen(OnboardingStep::permissions, QSize(900, 676));
    auto* scroll = screen.view->findChild<QScrollArea*>();
    QLabel* note = nullptr;
    for (QLabel* label : screen.view->stepView()->findChildren<QLabel*>())
        if (label->text().startsWith(QLatin1String("Skip any of these"))) note = label;
    ASSERT_TRUE(note);
    const QRect shown(note->mapTo(scroll->viewport(), QPoint(0, 0)), note->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
        << shown.bottom() << " in " << scroll->viewport()->height();
}

TEST(OnboardingLayout, TabbingPastTheLastPermissionShowsTheNoteBelowIt)
{
    // The smallest window: the note lies below the view, and nothing after it takes the focus.
    Onboarding screen(OnboardingStep::permissions, windowSizes[0]);
    screen.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window));
    auto* scroll = screen.view->findChild<QScrollArea*>();
    QLabel* note = nullptr;
    for (QLabel* label : screen.view->stepView()->findChildren<QLabel*>())
        if (label->text().startsWith(QLatin1String("Skip any of these"))) note = label;
    ASSERT_TRUE(note);
    const auto shown = [&] {
        return scroll->viewport()->rect().contains(
            QRect(note->mapTo(scroll->viewport(), QPoint(0, 0)), note->size()));
    };
    ASSERT_FALSE(shown()) << "the window is large enough to show it anyway";
    QList<QAbstractButton*> buttons = screen.view->stepView()->findChildren<QAbstractButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    buttons.last()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(buttons.last(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), screen.view->backButton());
    EXPECT_TRUE(shown());
}

// A window as short as a display of 1280 x 720 or 1280 x 800 at twice the scale leaves, with and
// without the room a window's frame and the desktop's panels take: the name field the first step
// gives the focus to is scrolled into view, so typing is seen.
TEST(OnboardingLayout, TheFocusedControlIsInViewOnShortWindows)
{
    for (const QSize size : { QSize(632, 316), QSize(632, 356), QSize(640, 360), QSize(640, 400) }) {
        SCOPED_TRACE(size.height());
        Onboarding screen(OnboardingStep::welcome, size, {}, QSize(0, 0));
        screen.window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window));
        ASSERT_EQ(screen.window.height(), size.height());
        auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
                return field != nullptr;
            },
            testsupport::patienceMs));
        QApplication::processEvents();
        const QWidget* frame = layoutcheck::ringedFrame(field);
        const QRect whole(frame->mapTo(&screen.window, QPoint(0, 0)), frame->size());
        const QRect shown = layoutcheck::shownRect(frame, &screen.window);
        EXPECT_EQ(shown, whole) << "shows " << shown.top() << " to " << shown.bottom() << " of "
                                << whole.top() << " to " << whole.bottom();
    }
}

// After files are added with the keyboard, the focus is back on the button that added them, now
// "Add more…", with its ring.
TEST(OnboardingLayout, TheFocusStaysOnAddMoreAfterAnImport)
{
    Onboarding screen(OnboardingStep::books, windowSizes[1]);
    screen.added = { { QUuid::createUuid(), QStringLiteral("Book"), std::nullopt } };
    screen.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window));
    auto* step = qobject_cast<BooksStepView*>(screen.view->stepView());
    ASSERT_TRUE(step);
    QAbstractButton* pick = nullptr;
    for (QAbstractButton* button : step->findChildren<QAbstractButton*>())
        if (button->text().startsWith(QLatin1String("Choose files"))) pick = button;
    ASSERT_TRUE(pick);
    pick->setFocus(Qt::TabFocusReason);
    QCoro::waitFor(step->pickBooks());
    QApplication::processEvents();
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus, pick) << (focus ? layoutcheck::describe(focus).toStdString() : "nothing");
    EXPECT_EQ(pick->text(), QStringLiteral("Add more\u2026"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FocusRing::ringed() == pick; }, testsupport::patienceMs));
}

TEST(OnboardingLayout, TheSuggestionsFollowAnOrdinaryWheelSideways)
{
    Onboarding screen(OnboardingStep::books, windowSizes[0]);
    auto* strip = screen.view->findChild<OnboardingSuggestions*>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !strip->feed().items.isEmpty(); }, testsupport::patienceMs));
    QApplication::processEvents();
    QScrollArea* row = nullptr;
    for (QScrollArea* area : strip->findChildren<QScrollArea*>())
        if (area->isVisible()) row = area;
    ASSERT_TRUE(row);
    QScrollBar* bar = row->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(bar->isVisible());
    const QPoint at = row->viewport()->rect().center();
    QWheelEvent wheel(at, row->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(row->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0);
}

} // namespace

namespace {

// Windows as short as a display of 1280 x 720 at twice the scale leaves, with and without the room
// a window's frame and the desktop's panels take.
const QSize shortSizes[] = { QSize(632, 316), QSize(632, 356) };

const OnboardingStep everyStep[] = { OnboardingStep::welcome, OnboardingStep::books, OnboardingStep::time,
    OnboardingStep::goal, OnboardingStep::permissions, OnboardingStep::guide, OnboardingStep::done };

std::string stepAt(OnboardingStep step, QSize size)
{
    return QStringLiteral("step %1 at %2x%3")
        .arg(int(step))
        .arg(size.width())
        .arg(size.height())
        .toStdString();
}

TEST(OnboardingLayout, EveryStepFitsShortWindows)
{
    for (const OnboardingStep step : everyStep)
        for (const QSize size : shortSizes) {
            SCOPED_TRACE(stepAt(step, size));
            Onboarding screen(step, size, {}, QSize(0, 0));
            ASSERT_EQ(screen.window.height(), size.height());
            screen.expectNoFaults();
        }
}

// The step's title as it shows: in the step, or above it in a short window.
const QLabel* shownTitle(const OnboardingView* view)
{
    const auto* inStep = view->stepView()->findChild<QLabel*>(QStringLiteral("stepTitle"));
    const auto* pinned = view->findChild<QLabel*>(QStringLiteral("pinnedTitle"));
    return pinned && pinned->isVisible() ? pinned : inStep;
}

// Wherever Tab takes the focus in a step, the control shows whole with its ring (a permission's
// Enable with its row), and the step's heading shows whole with it, clear of the top fade.
TEST(OnboardingLayout, TheHeadingShowsWithTheFocusedControl)
{
    for (const OnboardingStep step : everyStep)
        for (const QSize size : shortSizes) {
            SCOPED_TRACE(stepAt(step, size));
            Onboarding screen(step, size, {}, QSize(0, 0));
            screen.window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window));
            auto* scroll = screen.view->findChild<QScrollArea*>();
            QWidget* viewport = scroll->viewport();
            const QLabel* heading = shownTitle(screen.view);
            ASSERT_TRUE(heading && heading->isVisible());
            EXPECT_FALSE(heading->text().isEmpty());
            const auto inViewport
                = [&](const QWidget* w) { return QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()); };
            bool first = true;
            QList<QWidget*> seen;
            for (int presses = 0; presses < 40; ++presses) {
                QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : &screen.window;
                QTest::keyClick(from, Qt::Key_Tab);
                for (int turn = 0; turn < 3; ++turn)
                    QApplication::processEvents();
                QWidget* control = QApplication::focusWidget();
                if (!control || seen.contains(control)) break;
                seen.append(control);
                // Only the controls of the step, not those of a row scrolling sideways inside it.
                if (!viewport->isAncestorOf(control)) continue;
                bool inner = false;
                for (QWidget* a = control->parentWidget(); a != viewport; a = a->parentWidget())
                    inner = inner || qobject_cast<QAbstractScrollArea*>(a);
                if (inner) continue;
                SCOPED_TRACE(layoutcheck::describe(control).toStdString());
                QWidget* target = const_cast<QWidget*>(layoutcheck::ringedFrame(control));
                if (auto* row = qobject_cast<QWidget*>(control->property("revealWith").value<QObject*>()))
                    target = row;
                const QRect wanted
                    = inViewport(target).adjusted(0, -FocusRing::outside, 0, FocusRing::outside);
                EXPECT_TRUE(viewport->rect().contains(wanted))
                    << wanted.top() << " to " << wanted.bottom() << " in " << viewport->height();
                const QRect whole(heading->mapTo(&screen.window, QPoint(0, 0)), heading->size());
                EXPECT_EQ(layoutcheck::shownRect(heading, &screen.window), whole);
                if (viewport->isAncestorOf(heading)) {
                    const QRect title = inViewport(heading);
                    const auto* fader = viewport->findChild<TopScrollFadeModifier*>();
                    const int fade = fader && fader->isScrolled() ? OnboardingView::fadeHeight : 0;
                    EXPECT_TRUE(title.top() >= fade && title.bottom() < viewport->height())
                        << "the heading at " << title.top() << " to " << title.bottom() << ", the fade to "
                        << fade << ", the view " << viewport->height() << " high";
                }
                first = false;
            }
            // The guide has no control of its own.
            if (step != OnboardingStep::guide) {
                EXPECT_FALSE(first) << "Tab reaches no control of the step";
            }
        }
}

// A permission granted in the system's dialog turns its Enable into a check mark: the focus goes on
// to the next Enable, or to Continue, never back to Back, and Return goes on to the next step.
TEST(OnboardingLayout, AGrantedPermissionLeavesTheFocusForContinue)
{
    for (const bool dialog : { true, false }) {
        SCOPED_TRACE(dialog ? "granted in a dialog" : "granted elsewhere");
        Onboarding screen(OnboardingStep::permissions, windowSizes[1]);
        screen.window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window));
        QPushButton* enable = nullptr;
        for (QPushButton* button : screen.view->stepView()->findChildren<QPushButton*>())
            if (button->accessibleName() == QStringLiteral("Enable Accessibility")) enable = button;
        ASSERT_TRUE(enable);
        enable->setFocus(Qt::TabFocusReason);
        QWidget prompt;
        if (dialog) {
            prompt.resize(200, 100);
            prompt.show();
            prompt.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&prompt));
        }
        screen.trusted = true;
        PermissionRefresh::post();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !enable->isVisibleTo(screen.view); }));
        if (dialog) {
            prompt.close();
            screen.window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window));
        }
        QApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_NE(focus, screen.view->backButton()) << layoutcheck::describe(focus).toStdString();
        QTest::keyClick(focus, Qt::Key_Return);
        EXPECT_EQ(screen.view->state().step, OnboardingStep::guide);
    }
}

// The books step at the window's first size, also as the window frame and menu bar of a real
// desktop leave it, with the catalogue out of reach: its message and "Try again" show above Back
// and Continue without scrolling.
TEST(OnboardingLayout, TheCatalogueFailureShowsWithoutScrolling)
{
    catalogueOffline = true;
    const auto online = qScopeGuard([] { catalogueOffline = false; });
    for (const QSize size : { windowSizes[1], QSize(900, 656) }) {
        SCOPED_TRACE(size.height());
        Onboarding screen(OnboardingStep::books, size);
        auto* strip = screen.view->findChild<OnboardingSuggestions*>();
        ASSERT_TRUE(strip);
        QPushButton* retry = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QPushButton* button : strip->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Try again") && button->isVisible()) retry = button;
            return retry != nullptr;
        }));
        QApplication::processEvents();
        auto* scroll = screen.view->findChild<QScrollArea*>();
        for (QWidget* w : { static_cast<QWidget*>(retry), retry->parentWidget() }) {
            const QRect shown(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
                << layoutcheck::describe(w).toStdString() << " at " << shown.top() << " to " << shown.bottom()
                << " in " << scroll->viewport()->height();
        }
        screen.expectNoFaults();
    }
}

} // namespace
