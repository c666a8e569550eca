#include "../ui/LayoutCheck.h"
#include "FakeCatalog.h"
#include "FakeLibrary.h"
#include "common/Patience.h"
#include "features/library/AddLinkSheet.h"
#include "features/library/ExploreView.h"
#include "features/library/MainView.h"

#include <QMainWindow>
#include <QMenuBar>
#include <gtest/gtest.h>

namespace {

// The main window's smallest and first sizes, menu bar included.
const QSize windowSizes[] = { QSize(560, 440), QSize(900, 680) };

struct NoNetwork final : ArticleFetching {
    QCoro::Task<std::expected<FetchedPage, ArticleFetchError>> fetchPage(QUrl, net::Cancellation) override
    {
        co_return std::unexpected(ArticleFetchError::network(QStringLiteral("offline")));
    }
    QCoro::Task<std::optional<QByteArray>> fetchImage(QUrl, net::Cancellation) override
    {
        co_return std::nullopt;
    }
};

struct Screen {
    FakeLibrary library;
    std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
    QMainWindow window;
    MainView* view = nullptr;

    void show(QSize size, QSize minimum = QSize(560, 440))
    {
        window.menuBar()->addMenu(QStringLiteral("Tomelio"));
        view = new MainView(library);
        view->makeCatalogClient = [this] { return CatalogClient(catalog, FakeCatalog::endpoints()); };
        window.setCentralWidget(view);
        window.setMinimumSize(minimum);
        window.resize(size);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void addBooks(int count)
    {
        library.name = QStringLiteral("Ada");
        for (int i = 0; i < count; ++i) {
            const QString title = i % 3 == 0
                ? QStringLiteral("A Very Long Title That Goes On and On Well Past Any Card Width, Book %1")
                      .arg(i)
                : QStringLiteral("Book %1").arg(i);
            const auto author = i % 2 == 0 ? std::optional(QStringLiteral("Someone With a Rather Long Name"))
                                           : std::nullopt;
            library.list.append(Book(QUuid::createUuid(), title, author, BookFormat::epub,
                QDateTime::currentDateTimeUtc(), 300, i * 7, std::nullopt, std::nullopt, std::nullopt));
        }
    }
};

TEST(LayoutCheck, MyBooksFitsAtEverySize)
{
    // The library is there at once, or arrives after the window shows (as it loads in the background).
    for (const bool arrivesLater : { false, true })
        for (const int books : { 0, 2, 30 })
            for (const QSize size : windowSizes) {
                SCOPED_TRACE(QStringLiteral("%1 books %2 at %3x%4")
                                 .arg(books)
                                 .arg(arrivesLater ? "arriving later" : "at once")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .toStdString());
                Screen screen;
                screen.addBooks(books);
                screen.library.notice
                    = QStringLiteral("A notice about the library that is long enough to wrap.");
                QList<Book> arriving;
                if (arrivesLater) std::swap(arriving, screen.library.list);
                screen.show(size);
                if (arrivesLater) {
                    screen.library.list = arriving;
                    Q_EMIT screen.library.booksChanged();
                }
                const QStringList faults = layoutcheck::faults(&screen.window);
                EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
                if (books == 30) {
                    // Two columns of one width, both clear of the scroll bar.
                    QList<QWidget*> cards = screen.view->findChildren<QWidget*>(QStringLiteral("bookCard"));
                    ASSERT_EQ(cards.size(), 30);
                    EXPECT_EQ(cards[0]->width(), cards[1]->width());
                    EXPECT_NE(cards[0]->x(), cards[1]->x());
                }
            }
}

// A window as short as a display of 1280 x 720 or 1280 x 800 at twice the scale leaves (the
// window's frame and the desktop's panels take some of it), where the window may be smaller than its
// usual least size: every card Tab reaches shows whole with its ring.
TEST(LayoutCheck, MyBooksFitsShortWindows)
{
    for (const QSize size : { QSize(632, 316), QSize(640, 400) })
        for (const bool notice : { false, true }) {
            SCOPED_TRACE(QStringLiteral("%1x%2 %3")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(notice ? "with a notice" : "")
                             .toStdString());
            Screen screen;
            screen.addBooks(30);
            if (notice)
                screen.library.notice
                    = QStringLiteral("A notice about the library that is long enough to wrap.");
            // The window's least size held to the room the screen leaves, as on the desktop.
            screen.show(size, size);
            ASSERT_EQ(screen.window.height(), size.height());
            const QStringList faults = layoutcheck::faults(&screen.window);
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        }
}

TEST(LayoutCheck, ThePlaceLineIsNeverCutShort)
{
    for (const QSize size : windowSizes) {
        SCOPED_TRACE(size.width());
        Screen screen;
        // Enough books for the scroll bar to take its share of the width.
        screen.addBooks(30);
        for (const auto& [current, total] : { std::pair(150, 300), std::pair(1509, 3000) })
            screen.library.list.append(Book(QUuid::createUuid(),
                QStringLiteral("A Very Long Title That Goes On and On Well Past Any Card Width"),
                QStringLiteral("Someone"), BookFormat::pdf, QDateTime::currentDateTimeUtc(), total, current,
                std::nullopt, std::nullopt, std::nullopt));
        screen.show(size);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return screen.view->findChildren<QWidget*>(QStringLiteral("bookCard")).size() == 32; },
            testsupport::patienceMs));
        QApplication::processEvents();
        const QList<ElidedLabel*> lines
            = screen.view->findChildren<ElidedLabel*>(QStringLiteral("placeLine"));
        ASSERT_EQ(lines.size(), 32);
        for (const ElidedLabel* line : lines)
            EXPECT_FALSE(line->isElided()) << line->text().toStdString() << " in " << line->width();
    }
}

TEST(LayoutCheck, ExploreWithResultsFitsAtEverySize)
{
    auto catalog = std::make_shared<FakeCatalog>();
    catalog->answer = [](const QString&, int) {
        FakeCatalog::Result result;
        result.keys = QStringList {};
        for (int i = 0; i < 20; ++i)
            result.keys->append(i % 4 == 0
                    ? QStringLiteral("a-catalogue-title-long-enough-to-spill-over-the-cover-of-its-card-%1")
                          .arg(i)
                    : QStringLiteral("b%1").arg(i));
        return result;
    };
    for (const QSize size : windowSizes) {
        SCOPED_TRACE(size.width());
        Screen screen;
        screen.catalog = catalog;
        screen.show(size);
        screen.view->selectTab(MainView::LibraryTab::library);
        auto* explore = screen.view->findChild<ExploreView*>();
        ASSERT_TRUE(explore);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return explore->content() == ExploreView::Content::grid; }, testsupport::patienceMs));
        explore->model().setNotice(QStringLiteral("\u201CA Title\u201D was added to My Books."));
        const QStringList faults = layoutcheck::faults(&screen.window);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    }
}

// In a large window the message of a refused import shows near the button that started it, not
// below the books at the window's foot.
TEST(LayoutCheck, TheImportMessageShowsNearTheAddButton)
{
    Screen screen;
    screen.addBooks(2);
    screen.show(QSize(1600, 1000));
    screen.library.importAnswers
        = { std::unexpected(ImportError::from(LibraryImportError::duplicate(QStringLiteral("Dune")))) };
    QCoro::waitFor(screen.view->importFiles({ QStringLiteral("/nowhere/x.epub") }));
    QApplication::processEvents();
    ASSERT_TRUE(screen.view->importError());
    const QLabel* message = nullptr;
    for (const QLabel* label : screen.view->findChildren<const QLabel*>())
        if (label->isVisible() && label->text() == *screen.view->importError()) message = label;
    ASSERT_TRUE(message);
    const auto* add = screen.view->findChild<const QWidget*>(QStringLiteral("addMenu"));
    ASSERT_TRUE(add && add->isVisible());
    const int below = message->mapTo(&screen.window, QPoint(0, 0)).y()
        - (add->mapTo(&screen.window, QPoint(0, 0)).y() + add->height());
    EXPECT_LT(below, 200);
    const QStringList faults = layoutcheck::faults(&screen.window);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

TEST(LayoutCheck, AddLinkSheetGrowsWithItsError)
{
    Screen screen;
    FakeLibrary& library = screen.library;
    screen.show(windowSizes[0]);
    library.importAnswers = { std::unexpected(ImportError::other(QStringLiteral(
        "Couldn't reach that page. Check the address and your connection, then try again; the site may also "
        "refuse to be read by an app."))) };
    auto* sheet = new AddLinkSheet(
        library, [] {}, &screen.window);
    sheet->makeFetcher = [] { return std::make_unique<NoNetwork>(); };
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    const int before = sheet->height();
    auto* field = sheet->findChild<QLineEdit*>();
    field->setText(QStringLiteral("https://example.com/a"));
    Q_EMIT field->returnPressed();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QLabel* label : sheet->findChildren<QLabel*>())
                if (label->text().startsWith(QLatin1String("Couldn't reach")) && label->isVisible())
                    return true;
            return false;
        },
        testsupport::patienceMs));
    QApplication::processEvents();
    EXPECT_GT(sheet->height(), before);
    const QStringList faults = layoutcheck::faults(sheet);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

} // namespace

namespace {

// The missed-session banner is as wide as its text where there is room, and wraps onto lines its
// pill grows to hold where there is not.
TEST(LayoutCheck, TheMissedBannerGrowsWithItsLines)
{
    for (const QSize size : { QSize(560, 700), windowSizes[1] }) {
        SCOPED_TRACE(size.width());
        Screen screen;
        screen.addBooks(2);
        screen.library.banner
            = QStringLiteral("Yesterday missed \u2014 read today's pages to restart your streak.");
        screen.show(size);
        const QStringList faults = layoutcheck::faults(&screen.window);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    }
}

// A book added from the add menu lands as the last card, below the fold of a long library in a
// window as short as a display of 1280 x 800 at twice the scale leaves: the keyboard goes on to
// its card, shown whole.
TEST(LayoutCheck, AnAddedBookComesIntoViewWithTheFocus)
{
    Screen screen;
    screen.addBooks(30);
    screen.show(QSize(640, 400), QSize(640, 400));
    screen.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window));
    auto* add = screen.view->findChild<QWidget*>(QStringLiteral("addMenu"));
    ASSERT_TRUE(add);
    add->setFocus(Qt::TabFocusReason);
    QCoro::waitFor(screen.view->importFiles({ QStringLiteral("/nowhere/Added Book.epub") }));
    ASSERT_EQ(screen.library.list.size(), 31);
    QWidget* card = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        card = QApplication::focusWidget();
        return card && card->objectName() == QStringLiteral("bookCard");
    })) << (QApplication::focusWidget() ? layoutcheck::describe(QApplication::focusWidget()).toStdString()
                                        : "nothing");
    EXPECT_TRUE(card->accessibleName().contains(QStringLiteral("Added Book")))
        << card->accessibleName().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return layoutcheck::shownRect(card, &screen.window)
            == QRect(card->mapTo(&screen.window, QPoint(0, 0)), card->size());
    }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return FocusRing::ringed() == card; }));
}

} // namespace
