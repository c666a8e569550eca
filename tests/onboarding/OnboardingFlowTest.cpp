/*
 * Tests the onboarding flow at three levels: the whole OnboardingView driven through its steps,
 * single step views bound to a plain state, and the suggestion strip run against a fake library
 * and a fake catalog. The Flow fixture builds each view over an INI settings file in a fresh
 * temporary folder, so the saved draft starts empty, and it records every finish callback. The
 * Steps fixture hands each step view a binding that reads and writes the fixture's own state, so
 * results can be checked there directly. Most tests put the view on a step with setState and then
 * move it with advance, back or key presses.
 */
#include "FakeCatalog.h"
#include "FakeLibrary.h"
#include "common/AccessibleEvents.h"
#include "common/ButtonPressKeys.h"
#include "common/Patience.h"
#include "features/onboarding/BooksStepView.h"
#include "features/onboarding/FinalStepViews.h"
#include "features/onboarding/GoalStepView.h"
#include "features/onboarding/OnboardingDraft.h"
#include "features/onboarding/OnboardingSuggestions.h"
#include "features/onboarding/OnboardingView.h"
#include "features/onboarding/PermissionsStepView.h"
#include "features/onboarding/StepTransition.h"
#include "features/onboarding/WelcomeStepView.h"
#include "ui/FocusRing.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <optional>
#include <qcoro/qcorosignal.h>

namespace {

// Permission probes where none is granted: the three callbacks answer false, off and false, and
// the last member is left null.
PermissionReader::Sources noPermissions()
{
    return { [] { return false; }, [] { return LaunchAtLogin::Status::off; }, [] { return false; }, nullptr };
}

// Members are built in declaration order, so dir must stay above defaults, whose file path is
// taken from it.
struct Flow : ::testing::Test {
    QTemporaryDir dir;
    QSettings defaults { dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat };
    // Filled by the recorders that open installs, one entry per finish callback, in call order.
    QList<OnboardingState> finished;
    QStringList finishedBy;
    // Sampled at the moment a finish callback runs, so it shows whether the draft was already
    // removed by then.
    bool draftGoneAtFinish = false;
    // open assigns a new view here. The new view is built before the assignment destroys the old
    // one.
    std::unique_ptr<OnboardingView> view;

    // Any onReadNow or onFinish passed in is replaced by a recorder, so only the other callbacks
    // reach the view.
    OnboardingView& open(QList<OnboardedBookPreview> existing = {}, OnboardingView::Callbacks callbacks = {})
    {
        // The recorder tags each call with how the flow ended, for example "read now", and reads
        // the settings before anything else.
        auto record = [this](const char* how) {
            return [this, how](const OnboardingState& s) {
                draftGoneAtFinish = !defaults.contains(QLatin1String(OnboardingDraft::key));
                finished.append(s);
                finishedBy.append(QString::fromLatin1(how));
            };
        };
        callbacks.onReadNow = record("read now");
        callbacks.onFinish = record("finish");
        // The view gets noPermissions, so the permissions step finds nothing granted.
        view = std::make_unique<OnboardingView>(existing, callbacks, defaults, noPermissions());
        view->resize(600, 800);
        view->show();
        return *view;
    }

    // A fresh random id on each call keeps two previews with the same title distinct.
    static OnboardedBookPreview preview(const QString& title)
    {
        return { QUuid::createUuid(), title, std::nullopt };
    }
};

// Six numbered steps run from welcome to guide. The done step shows a plain word and no number.
TEST(OnboardingHeader, StepTexts)
{
    EXPECT_EQ(OnboardingView::stepText(OnboardingStep::welcome), QStringLiteral("Step 1 of 6"));
    EXPECT_EQ(OnboardingView::stepText(OnboardingStep::guide), QStringLiteral("Step 6 of 6"));
    EXPECT_EQ(OnboardingView::stepText(OnboardingStep::done), QStringLiteral("Done"));
}

TEST_F(Flow, ReturnOnTheWelcomeStepMovesOnce)
{
    // With books in the library the books step would let a second Return through.
    OnboardingView& v = open({ preview(QStringLiteral("A")) });
    // The count comes from the existing previews passed to open.
    EXPECT_EQ(v.state().bookCount, 1);
    // A book is present, yet Continue stays off until a first name is typed.
    EXPECT_FALSE(v.continueButton()->isEnabled());
    EXPECT_TRUE(v.backButton()->isHidden());
    auto* field = v.stepView()->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    // Return with an empty name must leave the flow on welcome.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(v.state().step, OnboardingStep::welcome);
    QTest::keyClicks(field, QStringLiteral(" Ada "));
    EXPECT_TRUE(v.continueButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(v.state().step, OnboardingStep::books);
    // The name is stored as typed, spaces included.
    EXPECT_EQ(v.state().firstName, QStringLiteral(" Ada "));
}

TEST_F(Flow, TheNameFieldShowsItsHintWhileEmptyEvenWithTheFocus)
{
    // A steady caret, so that two pictures differ by the hint alone.
    const int flash = QApplication::cursorFlashTime();
    // A cursor flash time of zero keeps the caret from blinking between the two grabs.
    QApplication::setCursorFlashTime(0);
    OnboardingView& v = open();
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    auto* field = v.stepView()->findChild<QLineEdit*>();
    QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), testsupport::patienceMs);
    const QImage withHint = field->grab().toImage();
    // Grabbing once with the placeholder and once without it shows whether the hint is drawn while
    // the field has the focus.
    field->setPlaceholderText(QString());
    const QImage withoutHint = field->grab().toImage();
    // The placeholder is set back to the field's hint text, so the later comparison starts from
    // the same state.
    field->setPlaceholderText(QStringLiteral("First name"));
    EXPECT_NE(withHint, withoutHint) << "the hint is hidden while the field has the focus";
    // Once there is a name, the hint gives way to it.
    QTest::keyClicks(field, QStringLiteral("Ada"));
    const QImage named = field->grab().toImage();
    // With text in the field, clearing the placeholder must leave the picture unchanged.
    field->setPlaceholderText(QString());
    EXPECT_EQ(named, field->grab().toImage());
    // Puts back the flash time saved at the start.
    QApplication::setCursorFlashTime(flash);
}

// Continue follows each step's own rule: off on books with no book, on again once books are
// skipped, off for a rejected goal, and gone on done.
TEST_F(Flow, ContinueFollowsEachStepsRule)
{
    OnboardingView& v = open();
    OnboardingState s = v.state();
    s.firstName = QStringLiteral("Ada");
    s.step = OnboardingStep::books;
    v.setState(s);
    EXPECT_FALSE(v.continueButton()->isEnabled());
    // Skipping books jumps straight to the time step and fills in the default hour of 8.
    v.skipBooks();
    EXPECT_EQ(v.state().step, OnboardingStep::time);
    EXPECT_TRUE(v.state().booksSkipped);
    EXPECT_EQ(v.state().exactHour, 8);
    EXPECT_TRUE(v.continueButton()->isEnabled());
    v.back();
    EXPECT_EQ(v.state().step, OnboardingStep::books);
    // Continue is on once booksSkipped is set, even though no book was added.
    EXPECT_TRUE(v.continueButton()->isEnabled());
    v.advance();
    // Two advances go books, then time, then goal. The goal step opens with 15 minutes.
    v.advance();
    EXPECT_EQ(v.state().step, OnboardingStep::goal);
    EXPECT_EQ(v.state().goal, ReadingGoal::time(15));
    s = v.state();
    s.goal = ReadingGoal::time(25);
    v.setState(s);
    // A goal of 25 minutes turns Continue off. A goal of 50 pages turns it back on.
    EXPECT_FALSE(v.continueButton()->isEnabled());
    s.goal = ReadingGoal::pages(50);
    v.setState(s);
    v.advance();
    // From goal, two advances pass through permissions to guide, the sixth step.
    v.advance();
    EXPECT_EQ(v.state().step, OnboardingStep::guide);
    EXPECT_TRUE(v.continueButton()->isEnabled());
    // Return sent to the view itself moves guide on to done.
    QTest::keyClick(&v, Qt::Key_Return);
    EXPECT_EQ(v.state().step, OnboardingStep::done);
    EXPECT_FALSE(v.continueButton()->isVisibleTo(&v));
}

// Return continues from the goal step's switch as from any control that is no button of its own:
// the chosen segment changes nothing when pressed again. So also under a desktop theme that has
// Return press the focused button (GNOME's), the chosen segment included.
TEST_F(Flow, ReturnOnTheGoalSwitchContinues)
{
    // Two passes: first with Qt's own key handling, then with the desktop key mapping held by the
    // optional for that pass only. Each open replaces the previous pass's view.
    for (const bool gnome : { false, true }) {
        SCOPED_TRACE(gnome ? "Return presses buttons in the desktop's theme" : "Qt's own keys");
        std::optional<testsupport::ButtonPressKeys> theme;
        if (gnome) theme.emplace(testsupport::ButtonPressKeys::gnome());
        OnboardingView& v = open();
        v.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
        OnboardingState s = v.state();
        s.firstName = QStringLiteral("Ada");
        s.booksSkipped = true;
        s.step = OnboardingStep::goal;
        s.goal = ReadingGoal::time(15);
        v.setState(s);
        ASSERT_TRUE(v.continueButton()->isEnabled());
        QPushButton* time = nullptr;
        // Finds the "Time" segment by its text. If several buttons matched, the last one would
        // win.
        for (QPushButton* b : v.stepView()->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Time")) time = b;
        ASSERT_TRUE(time && time->isChecked());
        // Tab focus reason, so the button takes the focus as it would from the keyboard.
        time->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), time);
        // Return on the segment that is already chosen moves on to permissions and leaves the
        // 15-minute goal unchanged.
        QTest::keyClick(time, Qt::Key_Return);
        EXPECT_EQ(v.state().step, OnboardingStep::permissions);
        EXPECT_EQ(v.state().goal, ReadingGoal::time(15));
    }
}

// What assistive technology reads of each step: the heading as a heading, the progress, the
// fields by name, and the wheels and the goal slider with their role and value.
TEST_F(Flow, AssistiveTechnologyReadsNamesRolesAndValues)
{
    // What assistive technology reports for one widget. number is set only when the widget has a
    // value interface.
    struct Control {
        QString name;
        QAccessible::Role role;
        QString value;
        std::optional<double> number;
    };
    // Builds a Control from the widget's accessible interface: its name, its role, its value text,
    // and its current value as a double when there is one.
    const auto read = [](QWidget* widget) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        std::optional<double> number;
        if (QAccessibleValueInterface* value = face->valueInterface())
            number = value->currentValue().toDouble();
        return Control { face->text(QAccessible::Name), face->role(), face->text(QAccessible::Value),
            number };
    };
    // Returns the first descendant whose accessible name matches, or nullptr when none does.
    const auto named = [](QWidget* root, const QString& name) -> QWidget* {
        for (QWidget* w : root->findChildren<QWidget*>())
            if (QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name) == name) return w;
        return nullptr;
    };
    // Hour 19 and minute 5 show on the wheels as 7, 05 and PM. The AM/PM wheel's number is 1,
    // because PM is the second entry.
    struct Case {
        OnboardingStep step;
        QString heading;
        QList<Control> controls;
    } cases[] = {
        { OnboardingStep::welcome, QStringLiteral("Welcome to Tomelio"),
            { { QStringLiteral("First name"), QAccessible::EditableText, QStringLiteral("Ada"),
                std::nullopt } } },
        { OnboardingStep::time, QStringLiteral("When do you read?"),
            { { QStringLiteral("First session hour"), QAccessible::SpinBox, QStringLiteral("7"), 7 },
                { QStringLiteral("First session minute"), QAccessible::SpinBox, QStringLiteral("05"), 5 },
                // Its value is the half's place among AM and PM; its text, the half.
                { QStringLiteral("First session AM or PM"), QAccessible::SpinBox, QStringLiteral("PM"), 1 },
                { QStringLiteral("Frequency: Daily"), QAccessible::ButtonMenu, QString(), std::nullopt } } },
        { OnboardingStep::goal, QStringLiteral("How much do you want to read?"),
            { { QStringLiteral("Reading goal"), QAccessible::Slider, QStringLiteral("20m"), 20 } } },
    };
    // Each case opens a fresh view and sets the same state. Only the step changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading.toStdString());
        OnboardingView& v = open();
        OnboardingState s = v.state();
        s.firstName = QStringLiteral("Ada");
        s.frequency = ReadingFrequency::daily;
        s.exactHour = 19;
        s.exactMinute = 5;
        s.goal = ReadingGoal::time(20);
        s.step = c.step;
        v.setState(s);
        QWidget* heading = named(v.stepView(), c.heading);
        ASSERT_TRUE(heading);
        EXPECT_EQ(read(heading).role, QAccessible::Heading);
        // The progress text is looked up by accessible name across the whole view, not just the
        // step.
        EXPECT_TRUE(named(&v, OnboardingView::stepText(c.step)));
        for (const Control& want : c.controls) {
            SCOPED_TRACE(want.name.toStdString());
            QWidget* control = named(v.stepView(), want.name);
            ASSERT_TRUE(control);
            const Control got = read(control);
            EXPECT_EQ(got.role, want.role);
            // A menu button's value text is not compared. Only its missing number is.
            if (want.role != QAccessible::ButtonMenu) {
                EXPECT_EQ(got.value, want.value);
            }
            EXPECT_EQ(got.number, want.number);
        }
    }

    // The slider's step actions move it one stop, as the arrow keys do.
    OnboardingView& v = open();
    OnboardingState s = v.state();
    s.firstName = QStringLiteral("Ada");
    s.goal = ReadingGoal::time(20);
    s.step = OnboardingStep::goal;
    v.setState(s);
    QAccessibleActionInterface* actions
        = QAccessible::queryAccessibleInterface(named(v.stepView(), QStringLiteral("Reading goal")))
              ->actionInterface();
    ASSERT_TRUE(actions);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(v.state().goal, ReadingGoal::time(30));
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(v.state().goal, ReadingGoal::time(20));
}

// The draft is saved after every change and stays behind on the guide step when done is reached.
// Finishing the flow clears it before the callback runs.
TEST_F(Flow, TheDraftFollowsEveryChangeUntilDone)
{
    {
        OnboardingView& v = open();
        // Typing alone writes the draft: the first name is in the settings with no Continue
        // pressed.
        QTest::keyClicks(v.stepView()->findChild<QLineEdit*>(), QStringLiteral("Al"));
        EXPECT_EQ(OnboardingDraft::load(defaults)->firstName, QStringLiteral("Al"));
        OnboardingState s = v.state();
        s.step = OnboardingStep::guide;
        v.setState(s);
        // This moves guide on to done. The draft still reads guide, because done is never saved.
        v.advance();
        // Nothing is saved on the done step: the draft stays on the guide step.
        EXPECT_EQ(OnboardingDraft::load(defaults)->step, OnboardingStep::guide);
    }
    // A new flow opens where the draft stood, with the library's count.
    OnboardingView& again = open({ preview(QStringLiteral("A")), preview(QStringLiteral("B")) });
    EXPECT_EQ(again.state().step, OnboardingStep::guide);
    EXPECT_EQ(again.state().firstName, QStringLiteral("Al"));
    EXPECT_EQ(again.state().bookCount, 2);
    // On done, "Read now" is offered because the book count is above zero.
    again.advance();
    auto buttons = again.stepView()->findChildren<QAbstractButton*>();
    auto readNow
        = std::find_if(buttons.begin(), buttons.end(), [](auto* b) { return b->text() == "Read now"; });
    ASSERT_NE(readNow, buttons.end());
    (*readNow)->click();
    EXPECT_EQ(finishedBy, QStringList { "read now" });
    // The draft key was already gone from the settings when onReadNow ran.
    EXPECT_TRUE(draftGoneAtFinish);
}

// Each case sets the layout direction and the reduced-motion flag, moves one step, and checks the
// rectangles of the paused 300 ms transition at three set times.
TEST_F(Flow, StepsSlideTheWayTheFlowMoves)
{
    // The side the outgoing step leaves to: -1 left, +1 right, 0 a fade in place. The incoming one
    // comes from the other side.
    struct Case {
        const char* name;
        bool back;
        bool rightToLeft;
        bool reduceMotion;
        int leavesTo;
    } cases[] = {
        { "forward", false, false, false, -1 },
        { "back", true, false, false, +1 },
        { "forward, right to left", false, true, false, +1 },
        { "back, right to left", true, true, false, -1 },
        { "forward, reduced motion", false, false, true, 0 },
        { "back, reduced motion", true, false, true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's draft, so every view opens on welcome.
        defaults.clear();
        OnboardingView& v = open();
        v.setLayoutDirection(c.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        v.setReduceMotion(c.reduceMotion);
        OnboardingState named = v.state();
        named.firstName = QStringLiteral("Ada");
        v.setState(named);
        // Setting the name changes state but not the step, so no transition starts.
        EXPECT_FALSE(v.transition()) << "typing moves no step";
        v.advance();
        // When back follows advance, the transition checked is the one from back.
        if (c.back) v.back();
        StepTransition* move = v.transition();
        ASSERT_TRUE(move);
        EXPECT_EQ(move->animation().duration(), 300);
        // Pausing hands the clock to the test. at() then sets the time directly.
        move->animation().pause();

        auto at = [&](int ms) {
            move->animation().setCurrentTime(ms);
            return std::pair(move->outgoingRect(), move->incomingRect());
        };
        const int width = move->width();
        // At 150 of 300 ms the two steps are half faded: each opacity is 0.5, and both rectangles
        // still overlap the transition's area.
        const auto [outgoing, incoming] = at(150);
        EXPECT_DOUBLE_EQ(move->outgoingOpacity(), 0.5);
        EXPECT_DOUBLE_EQ(move->incomingOpacity(), 0.5);
        EXPECT_TRUE(outgoing.intersects(move->rect()));
        EXPECT_TRUE(incoming.intersects(move->rect()));
        if (c.leavesTo == 0) {
            EXPECT_EQ(outgoing.topLeft(), QPoint(0, 0));
            EXPECT_EQ(incoming.topLeft(), QPoint(0, 0));
            // With reduced motion both steps stay at the origin and only fade, so the slide checks
            // are skipped.
            continue;
        }
        // Half way, side by side: each has moved half the width.
        EXPECT_NEAR(outgoing.x(), c.leavesTo * width / 2.0, 1);
        EXPECT_NEAR(incoming.x(), -c.leavesTo * width / 2.0, 1);
        const QRect& left = c.leavesTo < 0 ? outgoing : incoming;
        const QRect& right = c.leavesTo < 0 ? incoming : outgoing;
        // The two steps touch with no gap: the left one's right edge plus one meets the right
        // one's left edge, within a pixel.
        EXPECT_NEAR(left.right() + 1, right.left(), 1);
        // And still moving: the outgoing one further out, the incoming one further in.
        const auto [laterOut, laterIn] = at(225);
        // Clamping the movement between 150 and 225 ms to its sign gives the direction. Both steps
        // keep moving toward leavesTo.
        EXPECT_EQ(std::clamp(laterOut.x() - outgoing.x(), -1, 1), c.leavesTo);
        EXPECT_EQ(std::clamp(laterIn.x() - incoming.x(), -1, 1), c.leavesTo);
        const auto [endOut, endIn] = at(300);
        // At 300 ms the incoming step sits at x = 0 and the outgoing one is a full width away on
        // either side.
        EXPECT_EQ(endIn.x(), 0);
        EXPECT_EQ(std::abs(endOut.x()), width);
    }
}

// The keyboard's ring belongs to a control on the incoming step: while that step is still a moving
// picture the ring would float over it, so it waits for the step to arrive.
TEST_F(Flow, TheFocusRingWaitsForTheStepToArrive)
{
    OnboardingView& v = open();
    v.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    OnboardingState named = v.state();
    named.firstName = QStringLiteral("Ada");
    v.setState(named);
    v.advance();
    StepTransition* move = v.transition();
    ASSERT_TRUE(move);
    // Paused partway, so the incoming step is still a moving picture when Tab arrives.
    move->animation().pause();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(FocusRing::ringed(), nullptr) << "a ring over the moving picture";

    // Jumping to the end lets the transition finish. The view then drops it, and only after that
    // does the ring appear.
    move->animation().setCurrentTime(300);
    QTRY_VERIFY_WITH_TIMEOUT(!v.transition(), testsupport::patienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(FocusRing::ringed(), testsupport::patienceMs);
    // The ring ends up on the widget that has the keyboard focus.
    EXPECT_EQ(FocusRing::ringed(), QApplication::focusWidget());
}

TEST_F(Flow, TheNextStepOpensWithTheKeyboardOnItsOwnControls)
{
    // Leaving the books step by Space on "Skip for now" (no book yet) or on Continue (one book), in
    // a window as low as a small or scaled screen leaves it.
    for (const bool withBook : { false, true }) {
        SCOPED_TRACE(withBook);
        OnboardingView& v = withBook ? open({ preview(QStringLiteral("A")) }) : open();
        // A window 380 pixels high, so the step's first control may sit below the visible part of
        // the scroll area.
        v.resize(640, 380);
        v.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
        OnboardingState s = v.state();
        s.firstName = QStringLiteral("Ada");
        s.step = OnboardingStep::books;
        v.setState(s);
        // With a book the step shows Continue. Without one it shows "Skip for now".
        const QString text = withBook ? QStringLiteral("Continue") : QStringLiteral("Skip for now");
        QAbstractButton* leave = nullptr;
        // Only a button shown in the view counts. If several match, the last one wins.
        for (QAbstractButton* button : v.findChildren<QAbstractButton*>())
            if (button->text() == text && button->isVisibleTo(&v)) leave = button;
        ASSERT_TRUE(leave);
        leave->setFocus(Qt::TabFocusReason);
        // The spy starts just before the key press, so it hears only the focus changes that press
        // causes.
        testsupport::AccessibleEventSpy heard;
        QTest::keyClick(leave, Qt::Key_Space);
        ASSERT_EQ(v.state().step, OnboardingStep::time);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_NE(focus, v.backButton());
        // The first control heard after the pressed one is the step's own: never Back on the way.
        QList<QObject*> heardFocus = heard.focused();
        // The pressed button can be reported on its way out, so it is removed before the order is
        // checked.
        heardFocus.removeAll(leave);
        EXPECT_FALSE(heardFocus.contains(v.backButton()));
        ASSERT_FALSE(heardFocus.isEmpty());
        EXPECT_EQ(heardFocus.first(), focus);
        EXPECT_TRUE(v.stepView()->isAncestorOf(focus)) << focus->metaObject()->className();
        // Scrolled into view, its ring and all.
        auto* scroll = v.findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        const QRect viewport(scroll->viewport()->mapTo(&v, QPoint(0, 0)), scroll->viewport()->size());
        // The control's rectangle is grown by the ring's outside margin on every side and must fit
        // in the viewport. The check waits, because scrolling may come on a later turn.
        const int ring = FocusRing::outside;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return viewport.contains(
                    QRect(focus->mapTo(&v, QPoint(0, 0)), focus->size()).adjusted(-ring, -ring, ring, ring));
            },
            testsupport::patienceMs))
            << focus->metaObject()->className();
        // A second Space does not undo the step.
        QTest::keyClick(focus, Qt::Key_Space);
        EXPECT_EQ(v.state().step, OnboardingStep::time);
    }
}

TEST(DoneStep, StrictOrSoftAndTheWayOut)
{
    // In every case accessibility is trusted. launchAtLoginNeedsApproval is always set to the
    // opposite of login.
    struct Case {
        bool notifications, login, accessibility;
        const char* text;
    } cases[] = {
        { true, true, true, "Strict mode is on: Tomelio will hold your screen above everything." },
        { false, false, true,
            "Soft mode: still covers your screens, but can't pin above everything. Missing notifications, "
            "launch at login. You can enable them later in Settings." },
        { false, true, true,
            "Soft mode: still covers your screens, but can't pin above everything. Missing notifications. "
            "You can enable them later in Settings." },
    };
    for (const Case& c : cases) {
        OnboardingState s;
        s.notificationsGranted = c.notifications;
        s.launchAtLoginEnabled = c.login;
        s.launchAtLoginNeedsApproval = !c.login;
        s.accessibilityTrusted = c.accessibility;
        EXPECT_EQ(DoneStepView::strictSummary(s), QString::fromUtf8(c.text));
    }

    // Books are at zero and the name has padding. The greeting trims the name, and the text asks
    // for a book and states the first session time.
    OnboardingState none;
    none.firstName = QStringLiteral("  Ada ");
    int finished = 0;
    DoneStepView empty(
        none, QStringLiteral("8:00 AM"), [] {}, [&] { ++finished; });
    QStringList texts;
    for (auto* label : empty.findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("You're set, Ada.")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Add a book from your library. Your first session will start at 8:00 AM.")));
    QStringList buttons;
    for (auto* b : empty.findChildren<QAbstractButton*>())
        buttons.append(b->text());
    // With no book, the only way out is the single open button.
    EXPECT_EQ(buttons, QStringList { "Open Tomelio" });
    none.bookCount = 1;
    // With one book, the step offers reading now and reading at the session time, in that order.
    DoneStepView withBook(
        none, QStringLiteral("8:00 AM"), [] {}, [] {});
    buttons.clear();
    for (auto* b : withBook.findChildren<QAbstractButton*>())
        buttons.append(b->text());
    EXPECT_EQ(buttons, (QStringList { "Read now", "I'll read at 8:00 AM" }));
}

// Step views bound to this fixture read a copy of state and write back into it. owner is the
// QObject passed as the binding's first member.
struct Steps : ::testing::Test {
    QObject owner;
    OnboardingState state;
    OnboardingBinding binding()
    {
        return { &owner, [this] { return state; }, [this](const OnboardingState& s) { state = s; } };
    }
};

TEST_F(Steps, GoalDefaultsAndKinds)
{
    {
        // Just showing the view with a default state writes a 10-minute goal.
        GoalStepView view(binding());
        view.show();
        EXPECT_EQ(state.goal, ReadingGoal::time(10));
    }
    state.goal = ReadingGoal::time(15);
    GoalStepView view(binding());
    // Switching kind resets the amount to 10 in the new unit. Switching back gives 10 minutes, not
    // the earlier 15.
    view.setKind(GoalStepView::GoalKind::pages);
    EXPECT_EQ(state.goal, ReadingGoal::pages(10));
    view.setKind(GoalStepView::GoalKind::time);
    EXPECT_EQ(state.goal, ReadingGoal::time(10));
    state.goal = ReadingGoal::pages(30);
    // A view built over a pages goal opens on the pages kind.
    EXPECT_EQ(GoalStepView(binding()).kind(), GoalStepView::GoalKind::pages);
    EXPECT_EQ(GoalStepView::summary(ReadingGoal::pages(30), GoalStepView::GoalKind::pages),
        QStringLiteral("Every session: 30 pages."));
    // A 25-minute goal gets the prompt instead of a summary, while 30 pages gets the summary.
    EXPECT_EQ(GoalStepView::summary(ReadingGoal::time(25), GoalStepView::GoalKind::time),
        QStringLiteral("Choose minutes per session."));
}

TEST_F(Steps, PermissionRowsFollowTheFlags)
{
    state.launchAtLoginNeedsApproval = true;
    state.accessibilityTrusted = true;
    // Row order as checked: rows[1] follows launchAtLoginNeedsApproval and rows[2] follows
    // accessibilityTrusted. rows[0] is off because nothing else is granted.
    const auto rows = PermissionsStepView::rows(state);
    using S = PermissionsStepView::Status;
    EXPECT_EQ(rows[0].status, S::off);
    EXPECT_EQ(rows[1].status, S::needsApproval);
    EXPECT_EQ(rows[1].detail, QStringLiteral("Approve Tomelio in Login Items, then come back."));
    EXPECT_EQ(rows[2].status, S::granted);

    // Polling runs only while the view is shown and stops when it is hidden.
    PermissionsStepView view(binding(), noPermissions(), {}, {}, {});
    view.show();
    EXPECT_TRUE(view.polling().isActive());
    view.hide();
    EXPECT_FALSE(view.polling().isActive());
}

// Enable for notifications on a desktop with no notification service: the row says there is none,
// rather than the button doing nothing to be seen.
TEST_F(Steps, EnableWithoutANotificationServiceSaysSo)
{
    // A notification center that answers on a later event-loop turn through singleShot(0): status
    // not determined, and every request refused.
    struct NoService final : NotificationCenter {
        void authorizationStatus(std::function<void(Authorization)> done) override
        {
            QTimer::singleShot(0, [done] { done(Authorization::notDetermined); });
        }
        void requestAuthorization(std::function<void(bool)> done) override
        {
            QTimer::singleShot(0, [done] { done(false); });
        }
        void show(const QString&, const QString&) override { }
        bool openSettings() override { return false; }
    } center;
    PermissionReader::Sources sources = noPermissions();
    sources.isAppBundle = [] { return true; };
    sources.notifications = &center;
    int requests = 0;
    // The third argument is counted on each Enable click. It runs once for the single click.
    PermissionsStepView view(binding(), sources, [&] { ++requests; }, {}, {});
    // Reads the first label named "detail", the one checked for the notification row's text.
    const auto detail = [&] { return view.findChildren<QLabel*>(QStringLiteral("detail")).first()->text(); };
    EXPECT_EQ(detail(), QStringLiteral("Reminds you when it's time to read."));
    QPushButton* enable = view.findChildren<QPushButton*>().first();
    ASSERT_EQ(enable->text(), QStringLiteral("Enable"));
    enable->click();
    EXPECT_EQ(requests, 1);
    // The reply arrives on a later turn, so the test waits for the row to switch to the no-service
    // text.
    QTRY_COMPARE_WITH_TIMEOUT(
        detail(), PermissionsStepView::noNotificationService(), testsupport::patienceMs);
    EXPECT_TRUE(enable->isVisibleTo(&view));
}

// A fake import: it reports one progress line, then suspends until release() emits released, and
// finally returns a copy of outcome.
struct Picker : QObject {
    Q_OBJECT
public:
    BookImportOutcome outcome;
    QStringList progress;
    void release() { Q_EMIT released(); }
    // A member coroutine: a coroutine lambda's captures would live in the step, which may go
    // before the import ends.
    QCoro::Task<BookImportOutcome> import(std::function<void(const QString&)> report)
    {
        report(QStringLiteral("Adding First"));
        // Resumes on the released signal, so the test decides when the import ends.
        co_await qCoro(this, &Picker::released);
        co_return BookImportOutcome(outcome);
    }
    // Wraps import in the callable type the books step takes to pick books.
    BooksStepView::PickBooks pick()
    {
        return [this](std::function<void(const QString&)> report) { return import(std::move(report)); };
    }
Q_SIGNALS:
    void released();
};

TEST_F(Steps, BooksStepCountsWhatArrives)
{
    QList<OnboardedBookPreview> existing;
    // With 11 books the badge reads +1, and with 12 it reads +2, so it counts the books past the
    // first ten.
    for (int i = 0; i < 11; ++i)
        existing.append(Flow::preview(QString::number(i)));
    state.bookCount = existing.size();
    Picker picker;
    picker.outcome.added = { Flow::preview(QStringLiteral("New")) };
    picker.outcome.failures = { QStringLiteral("bad: Couldn't read that file.") };
    auto view = std::make_unique<BooksStepView>(
        binding(), existing, picker.pick(), [] {}, nullptr);
    auto* badge = view->findChild<QLabel*>(QStringLiteral("moreBooks"));
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->text(), QStringLiteral("+1"));

    view->pickBooks();
    // While the import is suspended, the step shows the reported line as its status.
    EXPECT_EQ(view->importStatus(), QStringLiteral("Adding First"));
    picker.release();
    QTRY_VERIFY_WITH_TIMEOUT(!view->importStatus(), testsupport::patienceMs);
    EXPECT_EQ(view->failures(), picker.outcome.failures);
    // 11 existing books plus the one added gives 12. The failure list is passed through unchanged.
    EXPECT_EQ(state.bookCount, 12);
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("moreBooks"))->text(), QStringLiteral("+2"));

    // An import that ends after the step was left still counts its books.
    view->pickBooks();
    // The step is destroyed while the second import is still suspended. Releasing it still adds
    // one book through the binding, which writes to the fixture's state rather than the view.
    view.reset();
    picker.release();
    QTRY_COMPARE_WITH_TIMEOUT(state.bookCount, 13, testsupport::patienceMs);
}

TEST(Suggestions, ReportTheBookTheDownloadAdded)
{
    FakeLibrary library;
    QTemporaryDir folder;
    library.folder = folder.path();
    const Book added = FakeLibrary::book(QStringLiteral("Walden"), 10);
    // The fake library answers the next import with this book.
    library.importAnswers = { added };
    // Another import lands right after this one: it is the library's last book, not ours.
    QObject::connect(&library, &FakeLibrary::booksChanged, &library, [&] {
        if (library.list.size() == 1) library.list.append(FakeLibrary::book(QStringLiteral("Other"), 3));
    });
    QList<OnboardedBookPreview> reported;
    OnboardingSuggestions strip(library,
        CatalogClient(std::make_shared<FakeCatalog>(), FakeCatalog::endpoints()),
        [&](const OnboardedBookPreview& p) { reported.append(p); });
    CatalogBook book { QStringLiteral("/works/W"), QStringLiteral("Walden"), {}, {}, {},
        { QStringLiteral("w") } };
    // Runs add to completion before the reported previews are checked.
    QCoro::waitFor(strip.add(book));
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0].id, added.id);
    EXPECT_EQ(reported[0].title, QStringLiteral("Walden"));

    // A duplicate adds nothing and reports nothing.
    library.importAnswers
        = { std::unexpected(ImportError::from(LibraryImportError::duplicate(QStringLiteral("W")))) };
    QCoro::waitFor(strip.add(book));
    EXPECT_EQ(reported.size(), 1);
}

// A catalog that fails as a network without a connection does while `offline` holds.
std::shared_ptr<FakeCatalog> catalogOfflineWhile(const bool& offline)
{
    auto catalog = std::make_shared<FakeCatalog>();
    // The flag is captured by reference and read on every request, so flipping it changes later
    // answers. The caller's bool must outlive the catalog.
    catalog->answer = [&offline](const QString&, int) {
        FakeCatalog::Result result;
        if (offline) result.error = CatalogError::network(QStringLiteral("offline"));
        return result;
    };
    return catalog;
}

// First button with the "Try again" text, or nullptr when there is none.
QPushButton* tryAgainButton(const OnboardingSuggestions& strip)
{
    for (QPushButton* button : strip.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Try again")) return button;
    return nullptr;
}

TEST(Suggestions, AFailedFirstPageCanBeTriedAgain)
{
    FakeLibrary library;
    bool offline = true;
    const auto catalog = catalogOfflineWhile(offline);
    OnboardingSuggestions strip(
        library, CatalogClient(catalog, FakeCatalog::endpoints()), [](const OnboardedBookPreview&) {});
    strip.resize(600, 320);
    strip.show();
    QPushButton* retry = tryAgainButton(strip);
    ASSERT_TRUE(retry);
    // Waits until the feed holds an error from the first page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip.feed().error.has_value(); }, testsupport::patienceMs));
    EXPECT_TRUE(retry->isVisible());
    offline = false;
    retry->click();
    // Right after the click the button is hidden while the page loads again.
    EXPECT_FALSE(retry->isVisible()) << "while the page loads again";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !strip.feed().items.isEmpty(); }, testsupport::patienceMs));
    EXPECT_FALSE(retry->isVisible());
}

TEST(Suggestions, TheKeyboardStaysOnTryAgainUntilThePageArrives)
{
    FakeLibrary library;
    bool offline = true;
    const auto catalog = catalogOfflineWhile(offline);
    // The strip with a control after it, as Back follows it in the flow.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* strip = new OnboardingSuggestions(
        library, CatalogClient(catalog, FakeCatalog::endpoints()), [](const OnboardedBookPreview&) {});
    column->addWidget(strip);
    auto* back = new QPushButton(QStringLiteral("Back"));
    column->addWidget(back);
    window.resize(600, 400);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QPushButton* retry = tryAgainButton(*strip);
    ASSERT_TRUE(retry);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return strip->feed().error.has_value() && retry->isVisible(); }, testsupport::patienceMs));
    retry->setFocus(Qt::TabFocusReason);
    // Fails again: back on "Try again".
    QTest::keyClick(retry, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !strip->feed().loading && retry->isVisible(); }, testsupport::patienceMs));
    EXPECT_EQ(QApplication::focusWidget(), retry);
    // Arrives: on the first book.
    offline = false;
    QTest::keyClick(retry, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !strip->feed().items.isEmpty(); }, testsupport::patienceMs));
    // Lets the focus move to the arrived page before it is read.
    QApplication::processEvents();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    EXPECT_NE(focus, back);
    // The focus has gone to a widget inside the strip, not to Back.
    EXPECT_TRUE(strip->isAncestorOf(focus)) << focus->metaObject()->className();
}

TEST(Suggestions, GoingAwayMidRequestIsSafeAndADownloadStillReportsItsBook)
{
    FakeLibrary library;
    QTemporaryDir folder;
    library.folder = folder.path();
    auto catalog = std::make_shared<FakeCatalog>();
    // A 40 ms delay keeps the page request pending when the strip is destroyed.
    catalog->delayMs = 40;
    QList<OnboardedBookPreview> reported;
    auto makeStrip = [&] {
        auto strip = std::make_unique<OnboardingSuggestions>(library,
            CatalogClient(catalog, FakeCatalog::endpoints()),
            [&](const OnboardedBookPreview& p) { reported.append(p); });
        strip->resize(600, 320);
        strip->show();
        return strip;
    };
    auto strip = makeStrip();
    ASSERT_TRUE(strip->feed().loading);
    strip.reset(); // the page request ends inside the cancel

    strip = makeStrip();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !strip->feed().items.isEmpty(); }, testsupport::patienceMs));
    // Adds the first suggestion, which starts one download.
    strip->add(strip->feed().items.first());
    ASSERT_EQ(strip->model().downloading().size(), 1);
    strip.reset(); // "Skip for now" mid-download
    // The library answers an import on a later turn, as the coordinator does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.list.size() == 1; }, testsupport::patienceMs));
    EXPECT_EQ(library.imports.size(), 1);
    // The book is in the library, so the flow hears of it.
    QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, testsupport::patienceMs);
    EXPECT_EQ(reported[0].id, library.list[0].id);
}

TEST_F(Steps, ASuggestionThatLandsAfterSkipStillCounts)
{
    FakeLibrary library;
    QTemporaryDir folder;
    library.folder = folder.path();
    // hold keeps the import pending until release is called.
    library.hold = true;
    OnboardingSuggestions* strip = nullptr;
    auto view = std::make_unique<BooksStepView>(
        binding(), QList<OnboardedBookPreview> {}, BooksStepView::PickBooks {}, [] {},
        [&](std::function<void(const OnboardedBookPreview&)> onAdded) -> QWidget* {
            strip = new OnboardingSuggestions(library,
                CatalogClient(std::make_shared<FakeCatalog>(), FakeCatalog::endpoints()), std::move(onAdded));
            return strip;
        });
    ASSERT_TRUE(strip);
    strip->add(CatalogBook {
        QStringLiteral("/works/W"), QStringLiteral("Walden"), {}, {}, {}, { QStringLiteral("w") } });
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.imports.size() == 1; }, testsupport::patienceMs));
    // Destroying the view takes its child strip with it, while the import is still held.
    view.reset(); // "Skip for now": the step and its strip go
    library.release();
    // Once the library is released, the book still reaches the fixture's state through the
    // binding.
    QTRY_COMPARE_WITH_TIMEOUT(state.bookCount, 1, testsupport::patienceMs);
}

} // namespace

#include "OnboardingFlowTest.moc"
