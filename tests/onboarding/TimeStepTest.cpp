#include "common/Patience.h"
#include "features/onboarding/OnboardingDraft.h"
#include "features/onboarding/OnboardingView.h"
#include "features/onboarding/TimeStepView.h"
#include "ui/DrumPicker.h"
#include "ui/FocusRing.h"

#include <QAction>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

struct TimeStep : ::testing::Test {
    QObject owner;
    OnboardingState state;
    std::unique_ptr<TimeStepView> view;

    TimeStepView& open()
    {
        // As the flow does: every change of the answers is shown at once.
        view = std::make_unique<TimeStepView>(OnboardingBinding { &owner, [this] { return state; },
            [this](const OnboardingState& s) {
                state = s;
                if (view) view->stateChanged();
            } });
        view->show();
        return *view;
    }
    DrumPicker* wheel(const QString& title) const
    {
        for (DrumPicker* picker : view->findChildren<DrumPicker*>())
            if (picker->accessibleName() == title) return picker;
        return nullptr;
    }
    QWidget* secondBlock() const { return wheel(QStringLiteral("Second session hour"))->parentWidget(); }
    QToolButton* pill() const { return view->findChild<QToolButton*>(); }
    QStringList checkedItems() const
    {
        QStringList items;
        for (QAction* item : pill()->menu()->actions()) {
            EXPECT_FALSE(item->isCheckable()) << item->text().toStdString();
            if (!item->icon().isNull()) items.append(item->text());
        }
        return items;
    }
};

TEST_F(TimeStep, TwiceADayBringsASecondTimeOfSixUnlessOneIsStored)
{
    state.exactHour = 7;
    state.exactMinute = 30;
    state.secondExactMinute = 45; // a minute without an hour is reset with the default
    open();
    EXPECT_FALSE(secondBlock()->isVisibleTo(view.get()));
    EXPECT_EQ(checkedItems(), QStringList { "Every day" });
    EXPECT_EQ(pill()->text(), QStringLiteral("Daily"));

    view->selectFrequency(ReadingFrequency::twiceDaily);
    EXPECT_EQ(state.secondExactHour, 18);
    EXPECT_EQ(state.secondExactMinute, 0);
    EXPECT_TRUE(secondBlock()->isVisibleTo(view.get()));
    EXPECT_EQ(wheel(QStringLiteral("Second session hour"))->selection(), 6);
    EXPECT_EQ(wheel(QStringLiteral("Second session AM or PM"))->selection(), QStringLiteral("PM"));
    EXPECT_EQ(checkedItems(), QStringList { "Twice a day" });
    EXPECT_EQ(pill()->text(), QStringLiteral("Twice daily"));

    // Another frequency only hides the second time; choosing twice a day again keeps it.
    state.secondExactHour = 21;
    state.secondExactMinute = 45;
    view->selectFrequency(ReadingFrequency::weekly);
    EXPECT_FALSE(secondBlock()->isVisibleTo(view.get()));
    EXPECT_EQ(TimeStepView::summary(state),
        QStringLiteral("Every week at ") + TimeWheels::formatTime(7, 30) + QLatin1Char('.'));
    view->selectFrequency(ReadingFrequency::twiceDaily);
    EXPECT_EQ(state.secondExactHour, 21);
    EXPECT_EQ(state.secondExactMinute, 45);
    EXPECT_EQ(TimeStepView::summary(state),
        QStringLiteral("Twice a day at ") + TimeWheels::formatTime(7, 30) + QStringLiteral(" and ")
            + TimeWheels::formatTime(21, 45) + QLatin1Char('.'));
}

TEST_F(TimeStep, WheelsWriteOnlyTheirOwnField)
{
    state.frequency = ReadingFrequency::twiceDaily;
    open();
    // Nothing stored: the blocks open on 8:00 AM and 8:00 PM and write nothing.
    EXPECT_EQ(wheel(QStringLiteral("First session hour"))->selection(), 8);
    EXPECT_EQ(wheel(QStringLiteral("Second session AM or PM"))->selection(), QStringLiteral("PM"));
    EXPECT_FALSE(state.exactHour);
    EXPECT_EQ(TimeStepView::summary(state),
        QStringLiteral("Twice a day at ") + TimeWheels::formatTime(8, 0) + QStringLiteral(" and ")
            + TimeWheels::formatTime(20, 0) + QLatin1Char('.'));

    wheel(QStringLiteral("First session AM or PM"))->setSelection(QStringLiteral("PM"));
    EXPECT_EQ(state.exactHour, 20);
    EXPECT_FALSE(state.exactMinute);
    wheel(QStringLiteral("Second session hour"))->setSelection(7);
    EXPECT_EQ(state.secondExactHour, 19);
    wheel(QStringLiteral("Second session minute"))->setSelection(5);
    EXPECT_EQ(state.secondExactMinute, 5);
    EXPECT_EQ(state.secondExactHour, 19);
    EXPECT_EQ(state.exactHour, 20);
}

} // namespace

TEST(TimeStepInFlow, TheFocusedFrequencyStaysInViewWhenTheSecondTimeAppears)
{
    QTemporaryDir dir;
    QSettings defaults(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    OnboardingState state;
    state.step = OnboardingStep::time;
    state.firstName = QStringLiteral("Ada");
    OnboardingDraft::save(state, defaults);
    OnboardingView view({}, {}, defaults,
        { [] { return false; }, [] { return LaunchAtLogin::Status::off; }, [] { return false; }, nullptr });
    // The onboarding window's smallest size.
    view.resize(480, 600);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* frequency = view.stepView()->findChild<QToolButton*>();
    auto* scroll = view.findChild<QScrollArea*>();
    const auto shown = [&] {
        const QRect at(frequency->mapTo(scroll->viewport(), QPoint(0, 0)), frequency->size());
        return scroll->viewport()->rect().contains(at);
    };
    frequency->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(FocusRing::ringed() == frequency, testsupport::patienceMs);
    ASSERT_TRUE(shown());
    const int range = scroll->verticalScrollBar()->maximum();
    for (QAction* item : frequency->menu()->actions())
        if (item->data().toInt() == int(ReadingFrequency::twiceDaily)) item->trigger();
    ASSERT_EQ(view.state().frequency, ReadingFrequency::twiceDaily);
    // Once the second time is laid out above it, the step is taller.
    QTRY_VERIFY_WITH_TIMEOUT(scroll->verticalScrollBar()->maximum() > range, testsupport::patienceMs);
    QTRY_VERIFY2_WITH_TIMEOUT(shown(), "the focused button was pushed out of view", testsupport::patienceMs);
    EXPECT_TRUE(frequency->hasFocus());
}
