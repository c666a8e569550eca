#include "CoordinatorFixture.h"

#include "app/scene/BlockerHost.h"
#include "app/scene/TomelioApp.h"
#include "app/shell/BlockerPanel.h"

#include <QAction>

namespace {

struct SceneFixture : CoordinatorFixture {
    std::unique_ptr<TomelioApp> app;

    TomelioApp& start()
    {
        TomelioApp::Options options;
        options.storeFolder = base();
        options.defaults
            = std::make_unique<QSettings>(tmp.filePath(QStringLiteral("app.ini")), QSettings::IniFormat);
        options.startScheduler = false;
        // These screens make no web reader: the engine is not needed.
        options.warmReaders = [] {};
        app = std::make_unique<TomelioApp>(std::move(options));
        app->panel().onQuit = [] {};
        return *app;
    }

    QList<BlockerHost*> screens() const
    {
        QList<BlockerHost*> all;
        for (QWidget* panel : app->panel().panels())
            all << panel->findChildren<BlockerHost*>();
        return all;
    }
};

} // namespace

TEST_F(SceneFixture, OneScreenPerFiringAndLiveSession)
{
    seed(
        { book(QStringLiteral("Done"), 4, 4), book(QStringLiteral("A"), 20), book(QStringLiteral("B"), 20) });
    TomelioApp& a = start();
    SessionCoordinator& c = a.coordinator();
    a.readNowAction().trigger();
    ASSERT_TRUE(c.active());
    const qsizetype panels = a.panel().panels().size();
    ASSERT_GE(panels, 1);
    const QList<BlockerHost*> first = screens();
    ASSERT_EQ(first.size(), panels);
    QPointer<BlockerHost> shown(first[0]);
    EXPECT_EQ(shown->firing().id, c.active()->id);

    // Removing a book before the session's moves its index, not its screen (or the reader's place).
    c.removeBook(0);
    ASSERT_TRUE(c.active());
    EXPECT_EQ(c.active()->bookIndex, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(shown);
    EXPECT_EQ(screens().size(), panels);

    // "Read now" and a switch each build one screen per panel, on the new firing's live session.
    for (auto step : { std::function<void()>([&] { a.readNowAction().trigger(); }),
             std::function<void()>([&] { c.switchToNextBook(); }) }) {
        const QUuid before = c.active()->id;
        step();
        ASSERT_TRUE(c.active());
        ASSERT_NE(c.active()->id, before);
        // The screens replaced, waiting for deletion, and the new ones: no throw-away screen between.
        EXPECT_EQ(screens().size(), 2 * panels);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<BlockerHost*> now = screens();
        ASSERT_EQ(now.size(), panels);
        for (BlockerHost* host : now)
            EXPECT_EQ(host->firing().id, c.active()->id);
    }
    EXPECT_FALSE(shown);
    EXPECT_EQ(a.panel().isShown(), true);
    app.reset();
}
