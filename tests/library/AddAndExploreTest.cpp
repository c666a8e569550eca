/*
 * Drives the add-link sheet, the explore view and file import through their widgets and checks
 * what reaches the library. The Sheet tests pair the sheet with a FakeLibrary whose hold and
 * release keep an import running while keys and clicks arrive. The RealLibrary tests give the same
 * sheet a CoordinatorLibrary built by the fixture's make(). Both fake fetchers answer on a later
 * event-loop turn, so the sheet's adding state can be observed before any result. The
 * ExploreContent tests call ExploreView's static helpers directly, and the ExploreTab tests feed a
 * live view from a FakeCatalog, expecting its change callback never to run.
 */
#include "CoordinatorFixture.h"
#include "FakeCatalog.h"
#include "FakeLibrary.h"
#include "PdfFixtures.h"
#include "app/scene/CoordinatorLibrary.h"
#include "common/Patience.h"
#include "core/web/ArticleFetching.h"
#include "features/library/AddLinkSheet.h"
#include "features/library/ExploreView.h"
#include "features/library/MainView.h"
#include "ui/FocusRing.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Offline: like a real request, the failure arrives on a later turn.
struct NoNetwork final : ArticleFetching {
    int pages = 0;
    QCoro::Task<std::expected<FetchedPage, ArticleFetchError>> fetchPage(QUrl, net::Cancellation) override
    {
        ++pages;
        QCoro::Task<> turn = testsupport::nextTurn();
        co_await std::move(turn);
        co_return std::unexpected(ArticleFetchError::network(QStringLiteral("offline")));
    }
    // No test here needs an image, so every image request comes back empty.
    QCoro::Task<std::optional<QByteArray>> fetchImage(QUrl, net::Cancellation) override
    {
        co_return std::nullopt;
    }
};

// Each Sheet test starts with the sheet already open over a shown window, and counts the sheet's
// callback in added: one after a finished import, none after a failed one.
struct Sheet : ::testing::Test {
    FakeLibrary library;
    QWidget window;
    int added = 0;
    // window is declared before this member so it exists as the parent here. library is declared
    // before both, so it outlives the sheet, which window deletes when it is destroyed.
    AddLinkSheet* sheet = new AddLinkSheet(
        library, [this] { ++added; }, &window);

    Sheet()
    {
        // The fetcher hook is set before the sheet opens.
        sheet->makeFetcher = [] { return std::make_unique<NoNetwork>(); };
        window.show();
        sheet->open();
    }
    // Returns the first QLineEdit among the sheet's children; the tests rely on the sheet having
    // just one.
    QLineEdit* field() const { return sheet->findChild<QLineEdit*>(); }
    // The button is found by its exact label, so this returns null if no button reads "Add".
    QAbstractButton* addButton() const
    {
        for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>())
            if (b->text() == QStringLiteral("Add")) return b;
        return nullptr;
    }
};

TEST_F(Sheet, ReturnAndAddStartOneImport)
{
    // Named for what it takes, not only by its example.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(field())->text(QAccessible::Name),
        QStringLiteral("Web address"));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(addButton()->isEnabled());
    // While held, the import cannot finish, so the Return, click and Return that follow all land
    // while it runs. The single link in articleLinks and added == 1 show that only one import
    // started.
    library.hold = true;
    // The spaces are typed on purpose: articleLinks later shows the link reaches the library
    // exactly as entered, untrimmed.
    QTest::keyClicks(field(), QStringLiteral(" example.com/a "));
    EXPECT_TRUE(addButton()->isEnabled());
    QTest::keyClick(field(), Qt::Key_Return);
    addButton()->click();
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(sheet->isAdding());
    EXPECT_FALSE(addButton()->isEnabled());
    // Closing is refused while the import runs.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    // Letting the held import finish is what closes the sheet.
    library.release();
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isVisible(), testsupport::patienceMs);
    EXPECT_EQ(library.articleLinks, QStringList { " example.com/a " });
    EXPECT_EQ(added, 1);
}

TEST_F(Sheet, AFailureStaysOpenWithTheMessageUntilTheNextTry)
{
    // One failing answer is queued for the first try. The retry below is expected to succeed and
    // close the sheet.
    library.importAnswers = { std::unexpected(
        ImportError::other(QStringLiteral("That page wasn't found (404). Check the link."))) };
    QTest::keyClicks(field(), QStringLiteral("https://example.com/gone"));
    addButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isAdding(), testsupport::patienceMs);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->error(), QStringLiteral("That page wasn't found (404). Check the link."));
    EXPECT_EQ(field()->text(), QStringLiteral("https://example.com/gone"));
    EXPECT_EQ(added, 0);

    // Held so the error check runs while the retry is still in progress, showing that starting a
    // new try is itself enough to clear the message.
    library.hold = true;
    addButton()->click();
    EXPECT_FALSE(sheet->error());
    library.release();
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isVisible(), testsupport::patienceMs);
}

// The field is disabled while the link is read; once the error shows, the focus is back in the
// field with its ring, where the user mends the link.
TEST_F(Sheet, AfterAnErrorTheFocusIsBackInTheField)
{
    library.importAnswers
        = { std::unexpected(ImportError::other(QStringLiteral("That doesn't look like a web address."))) };
    sheet->activateWindow();
    // The sheet's window must be active before focus can be placed in it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    // Focus arrives with the Tab reason, as it would for a keyboard user.
    field()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(field(), QStringLiteral("notaurl"));
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isAdding(), testsupport::patienceMs);
    EXPECT_TRUE(sheet->error());
    EXPECT_EQ(QApplication::focusWidget(), field());
    // Polled rather than checked once, since the ring may move to the field after focus does.
    EXPECT_TRUE(QTest::qWaitFor([&] { return FocusRing::ringed() == field(); }, testsupport::patienceMs));
}

// A download that never ends by itself: it answers only when cancelled, as the real one does.
struct EndlessDownload final : ArticleFetching {
    QCoro::Task<std::expected<FetchedPage, ArticleFetchError>> fetchPage(
        QUrl, net::Cancellation cancel) override
    {
        // A turn is yielded on each pass so the event loop can deliver the Stop press; nothing but
        // cancellation ends the loop.
        while (!cancel.isCancelled()) {
            QCoro::Task<> turn = testsupport::nextTurn();
            co_await std::move(turn);
        }
        co_return std::unexpected(ArticleFetchError::cancelled());
    }
    QCoro::Task<std::optional<QByteArray>> fetchImage(QUrl, net::Cancellation) override
    {
        co_return std::nullopt;
    }
};

// picks is a temporary folder holding the files a test imports.
struct RealLibrary : CoordinatorFixture {
    QTemporaryDir picks;
};

TEST_F(RealLibrary, ABlankLinkIsRefusedWithTheAddressMessage)
{
    CoordinatorLibrary library(make());
    QWidget window;
    AddLinkSheet sheet(library, {}, &window);
    auto* network = new NoNetwork;
    sheet.makeFetcher = [network] { return std::unique_ptr<ArticleFetching>(network); };
    // A link made only of spaces is refused by the coordinator itself, with the same wording the
    // focus test queued on the fake.
    QTest::keyClicks(sheet.findChild<QLineEdit*>(), QStringLiteral("   "));
    QTest::keyClick(sheet.findChild<QLineEdit*>(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.isAdding(), testsupport::patienceMs);
    EXPECT_EQ(sheet.error(), QStringLiteral("That doesn't look like a web address."));
}

// Adding a link can be stopped, as a file's import can: the sheet stays open, says nothing, and
// nothing is added.
TEST_F(RealLibrary, AddingALinkCanBeStopped)
{
    CoordinatorLibrary library(make());
    QWidget window;
    AddLinkSheet sheet(library, {}, &window);
    sheet.makeFetcher = [] { return std::make_unique<EndlessDownload>(); };
    window.show();
    sheet.open();
    QTest::keyClicks(sheet.findChild<QLineEdit*>(), QStringLiteral("https://example.com/endless"));
    QTest::keyClick(sheet.findChild<QLineEdit*>(), Qt::Key_Return);
    // Checked at once after Return: the adding state is entered before control returns, and the
    // endless fetch keeps it there.
    ASSERT_TRUE(sheet.isAdding());
    QPushButton* stop = nullptr;
    for (QPushButton* b : sheet.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Stop")) stop = b;
    ASSERT_TRUE(stop);
    ASSERT_TRUE(stop->isEnabled());
    stop->setFocus();
    // Space on the focused button presses it, as the keyboard would.
    QTest::keyClick(stop, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.isAdding(), testsupport::patienceMs);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(sheet.error());
    // Once nothing runs, the button's label reads Cancel again.
    EXPECT_EQ(stop->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(library.books().isEmpty());
}

TEST_F(RealLibrary, AnUpperCaseExtensionIsImportedByItsKind)
{
    CoordinatorLibrary library(make());
    MainView view(library);
    QStringList words;
    // Forty repeats give the PDF a body of text to import.
    for (int i = 0; i < 40; ++i)
        words.append(QStringLiteral("word"));
    const QString pdf = picks.filePath(QStringLiteral("Field_Notes.PDF"));
    fixtures::writePdf(pdf, { words.join(' ') });
    QCoro::waitFor(view.importFiles({ pdf }));
    EXPECT_FALSE(view.importError());
    ASSERT_EQ(library.books().size(), 1);
    EXPECT_EQ(library.books().first().format, BookFormat::pdf);
    // The title is the file name with its upper-case extension dropped.
    EXPECT_EQ(library.books().first().title, QStringLiteral("Field_Notes"));
}

TEST(ExploreContent, ChoosesSpinnerGridOrMessage)
{
    using C = ExploreView::Content;
    ExploreModel::Feed fresh;
    ExploreModel::Feed loading;
    loading.loading = true;
    ExploreModel::Feed empty;
    empty.page = 1;
    empty.totalPages = 0;
    ExploreModel::Feed failed;
    failed.error = QStringLiteral("Couldn't reach the catalog. Check your connection and try again.");
    ExploreModel::Feed books;
    // This feed is loading yet already has an item, so the grid is still shown rather than the
    // spinner.
    books.items = { CatalogBook { QStringLiteral("a"), QStringLiteral("A"), {}, {}, {}, {} } };
    books.page = 1;
    books.loading = true;
    struct Case {
        const char* name;
        ExploreModel::Feed feed;
        bool searching;
        C want;
    } cases[] = {
        { "new tab feed", fresh, false, C::spinner },
        { "search not started", fresh, true, C::message },
        { "loading", loading, true, C::spinner },
        { "no matches", empty, false, C::message },
        { "failed first page", failed, false, C::message },
        { "books while loading more", books, false, C::grid },
    };
    // Each case's name is streamed into the failure message to show which row broke.
    for (const Case& c : cases)
        EXPECT_EQ(ExploreView::contentFor(c.feed, c.searching), c.want) << c.name;
}

TEST(ExploreContent, Byline)
{
    CatalogBook book { QStringLiteral("a"), QStringLiteral("A"), { QStringLiteral("X"), QStringLiteral("Y") },
        1901, {}, {} };
    // Authors are joined by a comma, then a middle dot and the year.
    EXPECT_EQ(ExploreView::byline(book), QStringLiteral("X, Y \u00B7 1901"));
    book.year.reset();
    EXPECT_EQ(ExploreView::byline(book), QStringLiteral("X, Y"));
    book.authors.clear();
    EXPECT_EQ(ExploreView::byline(book), QString());
    book.year = 7;
    // With no authors, the year stands alone.
    EXPECT_EQ(ExploreView::byline(book), QStringLiteral("7"));
}

TEST(ExploreTab, ShowsTheTabsBooksAndTheSearchInTheirPlace)
{
    FakeLibrary library;
    auto catalog = std::make_shared<FakeCatalog>();
    int changes = 0;
    ExploreView view(library, CatalogClient(catalog, FakeCatalog::endpoints()), [&] { ++changes; });
    view.resize(700, 600);
    view.show();
    EXPECT_EQ(view.content(), ExploreView::Content::spinner);
    // The view asks for all seven tabs' feeds before the grid shows the first tab's 20 books.
    QTRY_COMPARE_WITH_TIMEOUT(view.model().feeds().size(), 7, testsupport::patienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(view.content(), ExploreView::Content::grid, testsupport::patienceMs);
    EXPECT_EQ(view.feed().items.size(), 20);

    QTest::keyClicks(view.findChild<QLineEdit*>(), QStringLiteral("zz"));
    // Typing switches to the message at once, until the search answers.
    EXPECT_EQ(view.content(), ExploreView::Content::message);
    QTRY_COMPARE_WITH_TIMEOUT(view.content(), ExploreView::Content::grid, testsupport::patienceMs);
    EXPECT_TRUE(view.feed().items.first().id.startsWith(QLatin1String("zz")));
    view.findChild<QLineEdit*>()->clear();
    // Clearing the search brings back the tab's own feed straight away.
    EXPECT_TRUE(view.feed().items.first().id.contains(QLatin1String("fiction")));
    EXPECT_EQ(changes, 0);
}

TEST(ExploreTab, LeavingMidRequestOrDownloadTouchesNothingAndTheDownloadStillLands)
{
    FakeLibrary library;
    auto catalog = std::make_shared<FakeCatalog>();
    // The delay keeps the first request pending long enough for the view to be destroyed
    // mid-request.
    catalog->delayMs = 40;
    int changes = 0;
    auto view = std::make_unique<ExploreView>(
        library, CatalogClient(catalog, FakeCatalog::endpoints()), [&] { ++changes; });
    view->show();
    ASSERT_TRUE(view->model().feed(CatalogTab::all().first().id).loading);
    view.reset(); // the first page ends inside the cancel, and the other tabs are never asked for
    // Waits well past the catalog delay, so any late request would have been counted.
    QTest::qWait(100);
    EXPECT_EQ(catalog->searches().size(), 1);

    view = std::make_unique<ExploreView>(
        library, CatalogClient(catalog, FakeCatalog::endpoints()), [&] { ++changes; });
    view->resize(700, 600);
    view->show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->content() == ExploreView::Content::grid; }, testsupport::patienceMs));
    QPushButton* download = nullptr;
    for (QPushButton* button : view->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Download")) download = button;
    ASSERT_TRUE(download);
    download->click();
    ASSERT_EQ(view->model().downloading().size(), 1);
    // The view is destroyed with the download still running; the import below shows the download
    // finishes anyway.
    view.reset();
    // The library answers an import on a later turn, as the coordinator does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.list.size() == 1; }, testsupport::patienceMs));
    ASSERT_EQ(library.imports.size(), 1);
    // The download's folder is the one holding the file handed to the library for import.
    const QString folder = QFileInfo(library.imports.first().source).absolutePath();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(folder); }, testsupport::patienceMs))
        << "the download's folder is removed";
    EXPECT_EQ(changes, 0);
}

} // namespace
