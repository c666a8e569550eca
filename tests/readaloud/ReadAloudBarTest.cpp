/*
 * Checks ReadAloudBar as a plain view. setValues decides the play button's symbol, label,
 * enablement and colour, and which of the stop and rate buttons show. Clicks only call the
 * onPlayPause, onStop and onCycleRate callbacks and never change the values. The position line is
 * cut to one line with an ellipsis, while its whole text stays in the tooltip and the accessible
 * name. Fixed widths of 300 or 360 pixels make sure long texts must be cut.
 */
#include "features/readaloud/ReadAloudBar.h"

#include "ui/Appearance.h"

#include <QAccessible>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

// Builds the bar's Values for the given playback flags with play allowed, no disabling reason, a
// 1× rate label and the idle position text.
ReadAloudBar::Values values(bool playing, bool paused, bool starting = false)
{
    return { playing, paused, true, std::nullopt, u"1\u00D7"_qs, u"Listen to this section"_qs, starting };
}

} // namespace

TEST(ReadAloudBar, ControlsFollowThePlayback)
{
    const struct {
        const char* name;
        bool playing, paused, starting;
        QString symbol, label;
        // listening is true only for playing and paused, the states in which stop and rate must be
        // visible.
        bool listening;
    } cases[] = {
        { "stopped", false, false, false, u"play.fill"_qs, u"Read aloud"_qs, false },
        { "starting", false, false, true, u"ellipsis"_qs, u"Getting ready to read aloud"_qs, false },
        { "playing", true, false, false, u"pause.fill"_qs, u"Pause reading aloud"_qs, true },
        { "paused", false, true, false, u"play.fill"_qs, u"Read aloud"_qs, true },
    };
    ReadAloudBar bar;
    bar.resize(600, 52);
    // isVisible on the child buttons can only be true once the bar itself is shown.
    bar.show();
    for (const auto& c : cases) {
        bar.setValues(values(c.playing, c.paused, c.starting));
        EXPECT_EQ(bar.playButton()->symbol(), c.symbol) << c.name;
        EXPECT_EQ(bar.playButton()->accessibleName(), c.label) << c.name;
        EXPECT_EQ(bar.playButton()->toolTip(), c.label) << c.name;
        EXPECT_TRUE(bar.playButton()->isEnabled()) << c.name;
        // In every case the play button stays enabled and is filled with the palette's accent.
        EXPECT_EQ(bar.playButton()->fill(), Appearance::accent(bar.palette())) << c.name;
        EXPECT_EQ(bar.stopButton()->isVisible(), c.listening) << c.name;
        EXPECT_EQ(bar.rateButton()->isVisible(), c.listening) << c.name;
    }
}

TEST(ReadAloudBar, EachButtonCallsItsCallbackOncePerClick)
{
    ReadAloudBar bar;
    int playPause = 0, stop = 0, rate = 0;
    bar.onPlayPause = [&] { ++playPause; };
    bar.onStop = [&] { ++stop; };
    bar.onCycleRate = [&] { ++rate; };
    bar.setValues(values(true, false));
    bar.show();
    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    // A playing bar shows stop and rate, so all three buttons can take the clicks.
    QTest::mouseClick(bar.stopButton(), Qt::LeftButton);
    QTest::mouseClick(bar.rateButton(), Qt::LeftButton);
    QTest::mouseClick(bar.rateButton(), Qt::LeftButton);
    EXPECT_EQ(playPause, 1);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(rate, 2);
    // The bar changes nothing of its own.
    EXPECT_EQ(bar.values(), values(true, false));
}

TEST(ReadAloudBar, PlayWithoutReadableTextIsGreyedAndExplains)
{
    ReadAloudBar bar;
    int clicks = 0;
    bar.onPlayPause = [&] { ++clicks; };
    auto v = values(false, false);
    // With canPlay false the button is disabled, so the click never reaches onPlayPause and the
    // tooltip carries the reason instead of a label.
    v.canPlay = false;
    v.playDisabledReason = u"No readable text in this book."_qs;
    bar.setValues(v);
    bar.show();
    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(bar.playButton()->isEnabled());
    EXPECT_EQ(bar.playButton()->toolTip(), u"No readable text in this book."_qs);
    // The disabled fill is the scheme's secondary colour at 25% opacity, not the accent.
    EXPECT_EQ(bar.playButton()->fill(),
        Appearance::withOpacity(Appearance::secondary(Appearance::scheme(&bar)), 0.25));
}

TEST(ReadAloudBar, RateButtonNamesExactlyItsTitle)
{
    ReadAloudBar bar;
    auto v = values(false, true);
    v.rateLabel = u"0.85\u00D7"_qs;
    bar.setValues(v);
    EXPECT_EQ(bar.rateButton()->text(), u"0.85\u00D7"_qs);
    // The visible text is only the rate; the accessible name prefixes it with Speech rate, while
    // the tooltip names the action.
    EXPECT_EQ(bar.rateButton()->accessibleName(), u"Speech rate 0.85\u00D7"_qs);
    EXPECT_EQ(bar.rateButton()->toolTip(), u"Cycle speech rate"_qs);
    EXPECT_EQ(bar.stopButton()->accessibleName(), u"Stop reading aloud"_qs);
}

TEST(ReadAloudBar, LongPositionTextIsCutOffOnOneLine)
{
    ReadAloudBar bar;
    auto v = values(true, false);
    v.positionText = QString(40, u'x') + u" Listening · Page 5 of 12 and much more text"_qs.repeated(10);
    bar.setValues(v);
    bar.resize(360, bar.sizeHint().height());
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // shownPositionText is the string actually drawn: cut, ending in an ellipsis and shorter than
    // the whole.
    const QString shown = bar.shownPositionText();
    EXPECT_TRUE(shown.endsWith(u'\u2026')) << shown.toStdString();
    EXPECT_LT(shown.size(), v.positionText.size());
    for (QAbstractButton* button : { (QAbstractButton*)bar.playButton(), (QAbstractButton*)bar.stopButton() })
        EXPECT_EQ(button->size(), QSize(36, 36));
    // The rate button may widen for its label but keeps the buttons' height of 36.
    EXPECT_GE(bar.rateButton()->width(), 44);
    EXPECT_EQ(bar.rateButton()->height(), 36);
    // One line: the bar stays as tall as its buttons and padding.
    EXPECT_EQ(bar.height(), 52);
}

// The position line is cut on a narrow screen; its whole text is still the line's tooltip and what
// assistive technology reads, whether listening or not.
TEST(ReadAloudBar, EveryPositionTextCanBeReadWhole)
{
    const struct {
        bool playing;
        QString text;
    } cases[] = {
        { false, u"No sound output \u00B7 Listening starts when one is connected"_qs },
        { true, u"Listening \u00B7 Page 5 of 12"_qs },
    };
    ReadAloudBar bar;
    // 300 pixels is too narrow for either case's text, which the EXPECT_NE below relies on.
    bar.resize(300, 52);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QAccessibleInterface* barFace = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_TRUE(barFace);
    EXPECT_EQ(barFace->role(), QAccessible::ToolBar);
    EXPECT_EQ(barFace->text(QAccessible::Name), u"Read aloud"_qs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        auto v = values(c.playing, false);
        v.positionText = c.text;
        bar.setValues(v);
        // Lets the bar cut the new text again before checking what it shows.
        QCoreApplication::processEvents();
        EXPECT_NE(bar.shownPositionText(), c.text);
        QAccessibleInterface* line = QAccessible::queryAccessibleInterface(bar.positionLine());
        ASSERT_TRUE(line);
        EXPECT_EQ(line->role(), QAccessible::StaticText);
        EXPECT_EQ(line->text(QAccessible::Name), c.text);
        EXPECT_EQ(bar.positionLine()->toolTip(), c.text);
        // A non-negative index shows the line is exposed as a child of the bar's toolbar
        // interface.
        EXPECT_GE(barFace->indexOfChild(line), 0);
    }
}

// Tab onto a cut-off position text shows it whole, and it stays shown once the Tab key is let go.
TEST(ReadAloudBar, TabOntoACutOffTextShowsItWhole)
{
    const QString text = u"No sound output \u00B7 Listening starts when one is connected"_qs;
    ReadAloudBar bar;
    bar.resize(300, 52);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    auto v = values(false, false);
    v.positionText = text;
    bar.setValues(v);
    QCoreApplication::processEvents();
    ASSERT_NE(bar.shownPositionText(), text);
    // The window must be active for setFocus and the key clicks to move keyboard focus.
    bar.activateWindow();
    bar.playButton()->setFocus(Qt::OtherFocusReason);
    // Tab moves focus from the play button to the position line, which must therefore accept tab
    // focus.
    QTest::keyClick(bar.playButton(), Qt::Key_Tab);
    ASSERT_TRUE(bar.positionLine()->hasFocus());
    QCoreApplication::processEvents();
    // qWaitFor keeps events flowing for up to a second until the tooltip shows.
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 1000));
    EXPECT_EQ(QToolTip::text(), text);
    // Tabbing away from the line must hide the tooltip again.
    QTest::keyClick(bar.positionLine(), Qt::Key_Tab);
    EXPECT_FALSE(bar.positionLine()->hasFocus());
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 1000));
}
