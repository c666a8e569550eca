#include "features/session/BlockerView.h"
#include "common/Patience.h"
#include "features/session/BackdropBlur.h"
#include "features/session/BlurWipeView.h"
#include "ui/ButtonStyles.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// One session shown by the views under test, with the wipes they started.
struct ViewFixture : ::testing::Test {
    BlockerSession session { BlockerPhase::blurring, ReadingGoal::pages(3), 3 };
    QDateTime now = QDateTime(QDate(2026, 5, 4), QTime(9, 0), QTimeZone::utc());
    QList<std::function<void()>> wipes;
    int contentCalls = 0;
    int railCalls = 0;
    QList<std::optional<double>> done;
    // Like the owner, every view follows a change of the session at once.
    QList<QPointer<BlockerView>> views;

    // With `realWipe`, the view's own blur wipe rather than one the test completes.
    std::unique_ptr<BlockerView> make(bool realWipe = false)
    {
        BlockerView::SessionBinding binding;
        binding.get = [this] { return std::optional<BlockerSession>(session); };
        binding.set = [this](const BlockerSession& s) {
            session = s;
            for (const auto& view : views)
                if (view) view->refresh();
        };
        auto view = std::make_unique<BlockerView>(binding);
        views.append(view.get());
        view->clock = [this] { return now; };
        if (!realWipe)
            view->makeWipe = [this](std::function<void()> complete, QWidget* parent) {
                wipes.append(std::move(complete));
                return new QWidget(parent);
            };
        view->content = [this](QWidget* parent) {
            ++contentCalls;
            return new QWidget(parent);
        };
        view->rail = [this](QWidget* parent) {
            ++railCalls;
            return new QWidget(parent);
        };
        view->onDone = [this](std::optional<double> elapsed) { done.append(elapsed); };
        view->setIntro(QStringLiteral("Hello"), std::nullopt, {}, QStringLiteral("Read 3 pages"));
        view->resize(1000, 700);
        view->refresh();
        return view;
    }

    // Waits for the reader's card, which takes the intro's place in a turn of its own.
    static bool readerCardShown(BlockerView* view)
    {
        return QTest::qWaitFor(
            [&] { return view->card() && view->card()->objectName() == QStringLiteral("readerCard"); },
            testsupport::patienceMs);
    }

    static StyledButton* button(QWidget* root, const QString& text)
    {
        for (StyledButton* b : root->findChildren<StyledButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
};

} // namespace

TEST_F(ViewFixture, PhasesFromWipeToReading)
{
    auto view = make();
    // Nothing of the card or rail is built while the wipe runs.
    EXPECT_EQ(view->shownPhase(), BlockerPhase::blurring);
    EXPECT_EQ(contentCalls, 0);
    EXPECT_EQ(railCalls, 0);
    EXPECT_FALSE(view->card());

    // Two displays: the first wipe to finish moves the session on, the second changes nothing.
    auto second = make();
    ASSERT_EQ(wipes.size(), 2);
    wipes[0]();
    EXPECT_EQ(session.phase, BlockerPhase::intro);
    wipes[1]();
    EXPECT_EQ(session.phase, BlockerPhase::intro);
    second->refresh();
    EXPECT_EQ(view->shownPhase(), BlockerPhase::intro);
    EXPECT_EQ(second->shownPhase(), BlockerPhase::intro);
    EXPECT_EQ(railCalls, 2);
    EXPECT_EQ(contentCalls, 0);
    // The goal panel belongs to the reader card: nothing extra during the intro.
    view->setGoalComplete(true, QStringLiteral("x"));
    EXPECT_FALSE(view->goalPanel());

    StyledButton* start = button(view.get(), QStringLiteral("Start reading"));
    ASSERT_TRUE(start);
    start->click();
    EXPECT_EQ(session.phase, BlockerPhase::reading);
    EXPECT_EQ(session.startedAt, now);
    EXPECT_EQ(view->shownPhase(), BlockerPhase::reading);
    EXPECT_EQ(second->shownPhase(), BlockerPhase::reading);
    // Each screen's reader is made in a turn of the event loop of its own, never all in the one
    // that handles the press, and shown in a later one.
    EXPECT_EQ(contentCalls, 1);
    EXPECT_NE(view->card()->objectName(), QStringLiteral("readerCard"));
    ASSERT_TRUE(readerCardShown(view.get()));
    ASSERT_TRUE(readerCardShown(second.get()));
    EXPECT_EQ(contentCalls, 2);
    EXPECT_EQ(railCalls, 2);
    ASSERT_TRUE(view->goalPanel());
    EXPECT_TRUE(view->goalPanel()->isVisibleTo(view.get()));
}

TEST_F(ViewFixture, GoalPanelAndDone)
{
    session.phase = BlockerPhase::reading;
    session.startedAt = now;
    auto view = make();
    ASSERT_TRUE(readerCardShown(view.get()));
    view->setGoalComplete(false, QStringLiteral("Section finished"));
    ASSERT_TRUE(view->goalPanel());
    EXPECT_FALSE(view->goalPanel()->isVisibleTo(view.get()));

    // Refused: the goal is not met yet.
    view->finishReading();
    EXPECT_TRUE(done.isEmpty());
    EXPECT_EQ(session.phase, BlockerPhase::reading);

    session.furthestPage = 2;
    now = now.addSecs(90);
    view->setGoalComplete(true, QString());
    EXPECT_TRUE(view->goalPanel()->isVisibleTo(view.get()));
    // Without a subtitle the panel holds the title and the buttons only.
    EXPECT_EQ(view->goalPanel()->findChildren<QLabel*>().size(), 1);
    int continued = 0;
    view->onContinueReading = [&] { ++continued; };
    for (QAbstractButton* b : view->goalPanel()->findChildren<QAbstractButton*>())
        if (b->text() == QStringLiteral("Continue reading")) b->click();
    EXPECT_EQ(continued, 1);

    StyledButton* finish = button(view->goalPanel(), QStringLiteral("Done Reading"));
    ASSERT_TRUE(finish);
    finish->click();
    finish->click();
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0], 90.0);
    EXPECT_EQ(session.phase, BlockerPhase::done);
    EXPECT_TRUE(session.doneTapped);
    view->refresh();
    // The reader stays until the owner takes the screen away.
    EXPECT_EQ(contentCalls, 1);
    EXPECT_TRUE(view->card());
}

TEST_F(ViewFixture, DoneWithoutStartTimeGivesNoElapsed)
{
    session.phase = BlockerPhase::reading;
    session.furthestPage = 2;
    auto view = make();
    view->finishReading();
    ASSERT_EQ(done.size(), 1);
    EXPECT_FALSE(done[0].has_value());
}

TEST_F(ViewFixture, IntroCardTakesTheRoomUpToItsLimit)
{
    auto view = make();
    // A goal line that wraps in a card sized to its words.
    view->setIntro(QStringLiteral("Good morning"), std::nullopt, {},
        QStringLiteral(
            "Read 4 pages of this book today \u00B7 pages 12\u201315 of 340 in a long, long line"));
    view->QWidget::show();
    wipes[0]();
    ASSERT_EQ(view->shownPhase(), BlockerPhase::intro);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->card() && view->card()->width() > 0; }, testsupport::patienceMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->card()->width(), 560);
    // Narrower room than that: the card takes the room.
    view->resize(500, 700);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->card()->width() < 500; }, testsupport::patienceMs));
}

// The card's shadow is laid over the backdrop where frames touch it: moving from the intro card to
// the reader's card leaves the backdrop's picture as it was made, and the new card has its shadow.
TEST_F(ViewFixture, CardShadowLeavesTheBackdropPictureAlone)
{
    auto view = make();
    view->setVisible(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    wipes[0]();
    auto* backdrop = view->findChild<BackdropBlur*>();
    ASSERT_TRUE(backdrop);
    (void)view->grab();
    const qint64 picture = backdrop->picture().cacheKey();

    session.startReading(now);
    view->refresh();
    ASSERT_EQ(view->shownPhase(), BlockerPhase::reading);
    ASSERT_TRUE(readerCardShown(view.get()));
    QWidget* card = view->card();
    ASSERT_TRUE(card);
    const QImage frame = backdrop->grab().toImage();
    EXPECT_EQ(backdrop->picture().cacheKey(), picture);

    const QRect at = card->geometry();
    const int x = at.center().x();
    const auto lightness = [&](int y) { return frame.pixelColor(x, y).lightness(); };
    ASSERT_LT(at.bottom() + 40, frame.height());
    // Just below the card's lower edge the shadow darkens the backdrop; further down it is gone.
    EXPECT_LT(lightness(at.bottom() + 4), lightness(at.bottom() + 40));
    EXPECT_EQ(lightness(at.bottom() + 40), lightness(at.bottom() + 30));
}

// From the wipe to the intro the screen never shows the sharp picture of what lies behind the
// panel: the backdrop behind the card has the wipe's blur from its first frame when that is made,
// and the material's plain colour until its own is made when not.
TEST_F(ViewFixture, IntroComesOverTheBlurFromItsFirstFrame)
{
    // Sharp squares of two colours, far from the window's own background.
    QImage behind(1000, 700, QImage::Format_RGB32);
    for (int y = 0; y < behind.height(); ++y)
        for (int x = 0; x < behind.width(); ++x)
            behind.setPixel(x, y, ((x / 2 + y / 2) % 2) ? qRgb(220, 30, 30) : qRgb(30, 30, 220));
    const struct {
        const char* name;
        bool wipeBlurMade;
    } cases[] = { { "wipe's blur made", true }, { "wipe's blur still being made", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session = BlockerSession { BlockerPhase::blurring, ReadingGoal::pages(3), 3 };
        auto view = make(true);
        BackdropBlur::setPictureBehind(view.get(), QPixmap::fromImage(behind));
        auto* wipe = view->findChild<BlurWipeView*>();
        ASSERT_TRUE(wipe);
        wipe->setReduceMotion(false);
        view->QWidget::show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        const qint64 wipePicture = c.wipeBlurMade ? wipe->blur()->picture().cacheKey() : 0;

        session.blurFinished(now);
        view->refresh();
        ASSERT_EQ(view->shownPhase(), BlockerPhase::intro);
        const QImage frame = view->grab().toImage();
        BackdropBlur* backdrop = nullptr;
        for (auto* blur : view->findChildren<BackdropBlur*>())
            if (blur->isVisible()) backdrop = blur;
        ASSERT_TRUE(backdrop);
        // The margin left of the card, where only the backdrop lies.
        const QPoint margin[] = { QPoint(10, 10), QPoint(20, 350), QPoint(10, 690) };
        if (c.wipeBlurMade) {
            const QImage blurred = backdrop->picture();
            EXPECT_EQ(blurred.cacheKey(), wipePicture) << "the wipe's picture, not a second one";
            for (const QPoint at : margin)
                EXPECT_EQ(frame.pixel(at), blurred.pixel(at)) << at.x() << "," << at.y();
        } else {
            // The material's plain colour while the blur is made away from the GUI thread.
            for (const QPoint at : margin)
                EXPECT_EQ(frame.pixel(at), frame.pixel(margin[0])) << at.x() << "," << at.y();
        }
        for (const QPoint at : margin)
            EXPECT_NE(frame.pixel(at), behind.pixel(at)) << at.x() << "," << at.y();
        // The blur follows.
        QImage later;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                later = view->grab().toImage();
                return later.pixel(margin[1]) == backdrop->picture().pixel(margin[1]);
            },
            testsupport::patienceMs));
        views.clear();
    }
}
