/*
 * Tests the library window (MainView) at two levels: its static text rules (greeting, place line,
 * percent read, picker filter) and its live widgets, driven through FakeLibrary. FakeLibrary
 * records each action as a string of verb and list index, such as "complete 0", which is how the
 * tests see which book a card acted on. Shelf builds a library of numbered books and opens a view
 * with a FakeCatalog client. LibraryWindow adds a temporary folder for cover files and a file
 * picker that answers with whatever `picked` holds. Tests change library.list directly and emit
 * its signals to stand for the library changing under the view.
 */
#include "FakeCatalog.h"
#include "FakeLibrary.h"
#include "common/Patience.h"
#include "core/BidiText.h"
#include "core/model/Json.h"
#include "features/library/BookFilePicker.h"
#include "features/library/BusyIndicator.h"
#include "features/library/MainView.h"
#include "ui/BookCover.h"
#include "ui/FocusRing.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QEnterEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace {

// Blocks until the coroutine task has finished, so the test can check its effects on the next
// line; any result the task yields is dropped.
template <typename T> void run(QCoro::Task<T> task)
{
    QCoro::waitFor(std::move(task));
}

// A library window on a library of numbered books, and how its cards stand.
struct Shelf {
    // Tests edit library.list freely; the view only redraws when a library signal is emitted,
    // which lets tests leave drawn cards out of step with the list on purpose.
    FakeLibrary library;
    // Empty until open(); resetting it closes the window.
    std::unique_ptr<MainView> view;

    // Each book is titled "Book i", with i counting from 0, and has 10 as its total, so titles
    // line up with list indexes in the calls FakeLibrary records.
    explicit Shelf(int books = 0)
    {
        for (int i = 0; i < books; ++i)
            library.list.append(FakeLibrary::book(QStringLiteral("Book %1").arg(i), 10));
    }

    MainView& open()
    {
        // Calling open() again replaces any earlier view, and that view is destroyed.
        view = std::make_unique<MainView>(library);
        // Every catalog client the view asks for is built on a fresh FakeCatalog.
        view->makeCatalogClient
            = [] { return CatalogClient(std::make_shared<FakeCatalog>(), FakeCatalog::endpoints()); };
        // A fixed size gives the grid a fixed width, so rows and the scroll range come out the
        // same on each run.
        view->resize(800, 600);
        return *view;
    }

    QList<QAbstractButton*> cards() const
    {
        // Cards dropped by a rebuild with deleteLater stay children of the view until deferred
        // deletes run; flushing them first keeps findChildren from counting cards that are already
        // gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return view->findChildren<QAbstractButton*>(QStringLiteral("bookCard"));
    }

    // Waits for the last batch, and a little longer in case more than the library comes.
    bool settle() const
    {
        // qWaitFor gives up after its default timeout and returns false in that case.
        const bool in = QTest::qWaitFor([&] { return cards().size() == library.list.size(); });
        // A batch that overshoots, or a stale card left over from an earlier layout, would push
        // the count past the library size, so the count is checked again after this pause.
        QTest::qWait(50);
        return in && cards().size() == library.list.size();
    }

    // What the library holds, in its order, as the cards name it.
    QStringList libraryOrder() const
    {
        QStringList titles;
        for (const Book& book : library.list)
            titles << QStringLiteral("Continue reading ") + BidiText::isolated(book.title);
        return titles;
    }

    // The cards by place: row by row, left to right.
    QStringList placeOrder() const
    {
        QList<QAbstractButton*> shown = cards();
        // Comparing (y, x) pairs orders by row first: a card at y 0, x 200 comes before one at y
        // 100, x 0.
        std::ranges::sort(shown,
            [](QWidget* a, QWidget* b) { return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x()); });
        QStringList titles;
        for (QAbstractButton* card : shown)
            titles << card->toolTip();
        return titles;
    }

    // The cards in the order Tab visits them.
    QStringList tabOrder() const
    {
        QStringList titles;
        const QList<QAbstractButton*> all = cards();
        // With no card there is nowhere to start the walk.
        if (all.isEmpty()) return titles;
        QWidget* w = all.first();
        // The walk visits every widget in the window's focus chain, including card menu buttons
        // and toolbar buttons, and keeps only those named bookCard. It stops when the chain comes
        // back around to the first card.
        do {
            if (w->objectName() == QLatin1String("bookCard")) titles << w->toolTip();
            w = w->nextInFocusChain();
        } while (w != all.first());
        return titles;
    }
};

// Each test gets its own temporary folder, which is removed when the fixture is destroyed.
struct LibraryWindow : ::testing::Test, Shelf {
    QTemporaryDir folder;
    QStringList picked;

    // The library's folder is the same folder writeCover writes into, so covers written by a test
    // are the files the view reads.
    LibraryWindow() { library.folder = folder.path(); }

    // This hides Shelf::open rather than overriding it; calls through the fixture get the stub
    // picker as well.
    MainView& open()
    {
        Shelf::open();
        // The stub answers at once with the current `picked`; an empty list stands for a pick the
        // user cancelled.
        view->pickFiles = [this](QWidget*, std::function<void(QStringList)> done) { done(picked); };
        return *view;
    }

    QAction* menuItem(QAbstractButton* card, const QString& text) const
    {
        // Card menu items are QAction children of the card, found here by their visible text.
        // Returns nullptr when no action has that text.
        for (QAction* action : card->findChildren<QAction*>())
            if (action->text() == text) return action;
        return nullptr;
    }

    bool hasText(const QString& text) const
    {
        for (QLabel* label : view->findChildren<QLabel*>())
            if (label->text() == text && label->isVisibleTo(view.get())) return true;
        return false;
    }

    static QByteArray png(QSize size)
    {
        // The image is a solid fill in 32-bit RGB, encoded to PNG in memory.
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    void writeCover(const Book& book, const QByteArray& bytes) const
    {
        // The file is named "cover-" followed by the book id as a uuid string, the name the view's
        // cover loading expects.
        QFile file(QDir(folder.path()).filePath(QStringLiteral("cover-") + Json::uuidString(book.id)));
        // ASSERT_TRUE in a void helper returns only from the helper, so the calling test goes on
        // running after the failure is recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

TEST(LibraryRules, Greeting)
{
    struct Case {
        const char* name;
        const char* want;
    } cases[] = {
        { "", "Howdy" },
        { "   ", "Howdy" },
        { "  Ada\n", "Howdy, Ada" },
        { "Ada Lovelace", "Howdy, Ada Lovelace" },
    };
    // Names are trimmed before use, and a blank name gives the greeting alone: "  Ada\n" gives
    // "Howdy, Ada", while "   " gives "Howdy".
    for (const Case& c : cases)
        EXPECT_EQ(MainView::greeting(QString::fromUtf8(c.name)), QString::fromUtf8(c.want)) << c.name;
}

TEST(LibraryRules, PlaceLinesAndPercentages)
{
    using F = BookFormat;
    struct Case {
        qint64 total;
        qint64 current;
        F format;
        const char* source;
        const char* place;
        int percent;
    } cases[] = {
        { 10, 0, F::epub, nullptr, "Page 1 of 10", 0 },
        { 8, 1, F::epub, nullptr, "Page 2 of 8", 13 },
        { 3, 1, F::pdf, nullptr, "Page 2 of 3", 33 },
        { 3, 2, F::docx, nullptr, "Page 3 of 3", 67 },
        { 10, 10, F::epub, nullptr, "Finished", 100 },
        { 4, 1, F::article, "https://WWW.Example.COM:8080/a?b=c", "example.com", 25 },
        { 4, 4, F::article, "https://news.example.org/a", "news.example.org \u00B7 Finished", 100 },
        // No domain to show: the page line instead.
        { 4, 0, F::article, "https://www./x", "Page 1 of 4", 0 },
        { 4, 4, F::article, "not a link", "Finished", 100 },
        { 4, 0, F::article, nullptr, "Page 1 of 4", 0 },
        // Only articles show their domain.
        { 4, 0, F::epub, "https://example.com/", "Page 1 of 4", 0 },
    };
    for (const Case& c : cases) {
        const Book book = FakeLibrary::book(QStringLiteral("T"), c.total, c.current, c.format,
            c.source ? std::optional(QString::fromUtf8(c.source)) : std::nullopt);
        EXPECT_EQ(MainView::placeLine(book), QString::fromUtf8(c.place)) << c.source << " " << c.current;
        EXPECT_EQ(MainView::percentRead(book), c.percent) << c.total << " " << c.current;
    }
    // A finished book reads as a fraction of exactly 1.0, not just as 100 after rounding.
    EXPECT_DOUBLE_EQ(MainView::readFraction(FakeLibrary::book(QStringLiteral("T"), 10, 10)), 1.0);
}

TEST(LibraryRules, PickerFilterTakesAnyLetterCase)
{
    const QString filter = BookFilePicker::nameFilter();
    // This takes the text after the first '(' and chops the last character, the closing
    // parenthesis, leaving the space-separated wildcard patterns.
    const QString patterns = filter.section(QLatin1Char('('), 1).chopped(1);
    auto matches = [&](const QString& name) {
        for (const QString& p : patterns.split(QLatin1Char(' ')))
            if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(p)).match(name).hasMatch())
                return true;
        return false;
    };
    for (const char* name : { "a.epub", "B.PDF", "c.Docx", "d.EPUB" })
        EXPECT_TRUE(matches(QString::fromLatin1(name))) << name;
    for (const char* name : { "a.txt", "b.pdf.zip", "epub" })
        EXPECT_FALSE(matches(QString::fromLatin1(name))) << name;
}

TEST(LibraryRules, APickTakesOneFileOrSeveralAsAsked)
{
    // Several names typed in the name field, as the dialog writes a selection of several.
    QTemporaryDir folder;
    // Empty files are enough for the names to exist in the directory the dialog lists.
    for (const char* name : { "a.epub", "b.epub" })
        QFile(folder.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    for (const bool multiple : { false, true }) {
        SCOPED_TRACE(multiple);
        QWidget parent;
        const std::unique_ptr<QFileDialog> dialog(BookFilePicker::make(&parent, multiple));
        // The non-native dialog is a Qt widget tree, so its fileNameEdit field can be found and
        // filled in.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setDirectory(folder.path());
        QSignalSpy picked(dialog.get(), &QFileDialog::filesSelected);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        // Two quoted names are how the dialog writes a selection of several files into its name
        // field.
        name->setText(QStringLiteral("\"a.epub\" \"b.epub\""));
        static_cast<QDialog*>(dialog.get())->accept(); // as its "Add" button does
        // Lets the dialog finish handling the accept and emit its signals before the spy is read.
        QApplication::processEvents();
        // In multiple mode a single filesSelected signal carries both paths. In single mode no
        // signal comes, the dialog stays open, and a message box explains why.
        if (multiple) {
            ASSERT_EQ(picked.size(), 1);
            EXPECT_EQ(picked[0][0].toStringList().size(), 2);
            continue;
        }
        EXPECT_TRUE(picked.isEmpty()) << picked.value(0).value(0).toStringList().join(' ').toStdString();
        EXPECT_TRUE(dialog->isVisible());
        // The dialog says why it stays.
        auto* box = dialog->findChild<QMessageBox*>();
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->isVisible());
        box->close();
    }
}

TEST_F(LibraryWindow, MyBooksShowsRowsOnlyWhileTheyApply)
{
    // The spaces around the name are trimmed in the greeting that follows.
    library.name = QStringLiteral(" Ada ");
    MainView& v = open();
    EXPECT_TRUE(hasText(QStringLiteral("Howdy, Ada")));
    EXPECT_TRUE(hasText(QStringLiteral("No books yet. Import an EPUB to start your streak.")));
    EXPECT_TRUE(cards().isEmpty());

    // The banner, books and notice are changed together, and one booksChanged makes the view
    // redraw all of them.
    library.banner = QStringLiteral("Yesterday missed");
    library.list = { FakeLibrary::book(QStringLiteral("A"), 10) };
    library.setLibraryNotice(QStringLiteral("Removed 1 duplicate copy already in your library."));
    Q_EMIT library.booksChanged();
    EXPECT_TRUE(hasText(QStringLiteral("Yesterday missed")));
    EXPECT_FALSE(hasText(QStringLiteral("No books yet. Import an EPUB to start your streak.")));
    EXPECT_EQ(cards().size(), 1);

    auto buttons = v.findChildren<QPushButton*>();
    auto dismiss
        = std::find_if(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->text() == "Dismiss"; });
    ASSERT_NE(dismiss, buttons.end());
    (*dismiss)->click();
    EXPECT_FALSE(library.notice);
}

TEST_F(LibraryWindow, DismissingAFailedSaveShowsThatItIsTriedAgain)
{
    // While saveFailure is set the notice shows that failure. Dismiss then asks the library to
    // retry the save instead of clearing the notice.
    library.saveFailure = QStringLiteral("Your library could not be saved: No space left on device");
    MainView& v = open();
    QPushButton* dismiss = nullptr;
    for (QPushButton* b : v.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Dismiss")) dismiss = b;
    ASSERT_TRUE(dismiss);
    auto* retrying = dismiss->parentWidget()->findChild<BusyIndicator*>();
    ASSERT_TRUE(retrying);
    // The busy indicator sits next to Dismiss and stays hidden until a retry starts.
    EXPECT_FALSE(retrying->isVisibleTo(&v));

    dismiss->click();
    // The click counts one save retry, shows the busy indicator, and disables Dismiss under the
    // text "Trying again…".
    EXPECT_EQ(library.saveRetries, 1);
    EXPECT_TRUE(hasText(*library.saveFailure));
    EXPECT_TRUE(retrying->isVisibleTo(&v));
    EXPECT_FALSE(dismiss->isEnabled());
    EXPECT_EQ(dismiss->text(), QStringLiteral("Trying again\u2026"));
    // The save failed the same way again: the notice stays, and Dismiss comes back.
    QTRY_VERIFY_WITH_TIMEOUT(dismiss->isEnabled(), 2 * MainView::retryShownMs);
    EXPECT_EQ(dismiss->text(), QStringLiteral("Dismiss"));
    EXPECT_FALSE(retrying->isVisibleTo(&v));

    // This time it goes through: the notice goes at once.
    dismiss->click();
    EXPECT_FALSE(dismiss->isEnabled());
    // Clearing the failure and emitting libraryNoticeChanged stands for the retried save
    // succeeding; the notice goes and Dismiss is enabled again without waiting.
    library.saveFailure.reset();
    Q_EMIT library.libraryNoticeChanged();
    EXPECT_FALSE(hasText(QStringLiteral("Your library could not be saved: No space left on device")));
    EXPECT_TRUE(dismiss->isEnabled());

    // An ordinary notice just goes.
    library.setLibraryNotice(QStringLiteral("Removed 1 duplicate copy already in your library."));
    dismiss->click();
    EXPECT_FALSE(library.notice);
    EXPECT_FALSE(retrying->isVisibleTo(&v));
    // The count is 2 because the clicks before this one, on save-failure notices, each retried
    // once, and dismissing an ordinary notice retried nothing.
    EXPECT_EQ(library.saveRetries, 2);
}

TEST_F(LibraryWindow, TabsRebuildTheirContentAndHideTheAddMenuOnSettings)
{
    const Book a = FakeLibrary::book(QStringLiteral("A"), 10);
    library.list = { a };
    MainView& v = open();
    auto* addMenu = v.findChild<QToolButton*>(QStringLiteral("addMenu"));
    ASSERT_TRUE(addMenu);

    // Each tab builds its own content: the library tab an ExploreView, settings a widget named
    // settingsPlace. The add menu is hidden only on settings.
    v.selectTab(MainView::LibraryTab::library);
    EXPECT_TRUE(v.tabContent()->inherits("ExploreView"));
    EXPECT_FALSE(addMenu->isHidden());
    v.selectTab(MainView::LibraryTab::settings);
    EXPECT_TRUE(addMenu->isHidden());
    EXPECT_EQ(v.tabContent()->objectName(), QStringLiteral("settingsPlace"));
    v.selectTab(MainView::LibraryTab::myBooks);
    EXPECT_FALSE(addMenu->isHidden());
}

TEST_F(LibraryWindow, CoversComeDecodedAtCardSizeAndFollowTheFiles)
{
    const Book a = FakeLibrary::book(QStringLiteral("A"), 10);
    const Book b = FakeLibrary::book(QStringLiteral("B"), 10);
    const Book none = FakeLibrary::book(QStringLiteral("C"), 10);
    library.list = { a, b, none };
    // Three covers cover the three cases: a valid 600x900 PNG, bytes that are not an image, and no
    // file at all.
    writeCover(a, png(QSize(600, 900)));
    writeCover(b, QByteArray("not an image"));
    MainView& v = open();
    // Covers are decoded off the calling path, so the test waits for A's cover to arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.covers().contains(a.id); }, testsupport::patienceMs));
    // The 600x900 image keeps its 2:3 shape at 72x108 logical pixels, scaled by the device pixel
    // ratio; at a ratio of 2 that is 144x216.
    EXPECT_EQ(v.covers().value(a.id).size(), (QSizeF(72, 108) * v.devicePixelRatioF()).toSize());
    // An undecodable file leaves no entry, the same as a missing one, and its card shows no image.
    EXPECT_FALSE(v.covers().contains(b.id));
    EXPECT_FALSE(v.covers().contains(none.id));
    const auto shown = cards();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[0]->findChild<BookCover*>()->showsImage());
    EXPECT_FALSE(shown[1]->findChild<BookCover*>()->showsImage());

    // Files written or removed meanwhile are read again once My Books is chosen again.
    v.selectTab(MainView::LibraryTab::library);
    QFile::remove(QDir(folder.path()).filePath(QStringLiteral("cover-") + Json::uuidString(a.id)));
    writeCover(b, png(QSize(300, 300)));
    v.selectTab(MainView::LibraryTab::myBooks);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return v.covers().contains(b.id) && !v.covers().contains(a.id); }, testsupport::patienceMs));
    EXPECT_TRUE(cards()[1]->findChild<BookCover*>()->showsImage());
    EXPECT_FALSE(cards()[0]->findChild<BookCover*>()->showsImage());
}

TEST_F(LibraryWindow, CardsActOnTheirOwnBookEvenAfterTheLibraryMoved)
{
    const Book a = FakeLibrary::book(QStringLiteral("A"), 10);
    const Book b = FakeLibrary::book(QStringLiteral("B"), 10, 3);
    const Book done = FakeLibrary::book(QStringLiteral("C"), 10, 10);
    library.list = { a, b, done };
    open();
    const auto drawn = cards();
    ASSERT_EQ(drawn.size(), 3);
    // Cards keep list order, so drawn[1] is B.
    EXPECT_EQ(drawn[1]->toolTip(), QStringLiteral("Continue reading \u2068B\u2069"));

    // The library changes under the drawn cards: "A" leaves without a redraw.
    library.list.removeFirst();
    // A has already left the list, so B now sits at index 0. The recorded calls use 0, which shows
    // each card looks its book up by id when it acts rather than keeping its drawn index.
    menuItem(drawn[1], QStringLiteral("Mark as completed"))->trigger();
    menuItem(drawn[1], QStringLiteral("Reset progress"))->trigger();
    drawn[1]->click();
    EXPECT_EQ(library.calls, (QStringList { "complete 0", "reset 0", "fire 0" }));

    // A card whose book is gone does nothing; a finished book's card takes no clicks.
    library.calls.clear();
    // drawn[0] is A, which is no longer in the list, so its menu item finds no book and records
    // nothing.
    menuItem(drawn[0], QStringLiteral("Mark as completed"))->trigger();
    // drawn[2] is the finished book C, whose card ignores clicks and has no tooltip.
    QTest::mouseClick(drawn[2], Qt::LeftButton);
    EXPECT_TRUE(library.calls.isEmpty());
    EXPECT_TRUE(drawn[2]->toolTip().isEmpty());
}

TEST_F(LibraryWindow, RemovalAsksOnlyForAStartedBook)
{
    const Book fresh = FakeLibrary::book(QStringLiteral("Fresh"), 10);
    const Book started = FakeLibrary::book(QStringLiteral("Started \u201Cquoted\u201D"), 10, 1);
    library.list = { fresh, started };
    MainView& v = open();

    // The qint64 overload takes a list index. Index 5 is out of range and does nothing; index 0 is
    // Fresh, which is not started, so it is removed at once with no dialog.
    v.requestRemoval(qint64(5));
    v.requestRemoval(qint64(0));
    EXPECT_EQ(library.calls, QStringList { "remove 0" });
    EXPECT_FALSE(v.findChild<QMessageBox*>());

    // Cancel keeps the book.
    v.requestRemoval(started.id);
    auto* dialog = v.findChild<QMessageBox*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->text(), QStringLiteral("Remove \u201C\u2068Started \u201Cquoted\u201D\u2069\u201D?"));
    EXPECT_EQ(v.pendingRemoval(), started.id);
    for (QAbstractButton* button : dialog->buttons())
        if (button->text() == QStringLiteral("Cancel")) button->click();
    EXPECT_FALSE(v.pendingRemoval());
    // One book is left because Fresh was already removed and Cancel kept Started.
    EXPECT_EQ(library.list.size(), 1);
    // Lets the cancelled box be deleted, so the next findChild finds the new box rather than this
    // one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Confirming finds the book by id, wherever it now is.
    v.requestRemoval(started.id);
    // Prepending moves Started to index 1 while its box is open; confirming records "remove 1".
    library.list.prepend(FakeLibrary::book(QStringLiteral("New"), 2));
    dialog = v.findChild<QMessageBox*>();
    ASSERT_TRUE(dialog);
    for (QAbstractButton* button : dialog->buttons())
        if (button->text() == QStringLiteral("Remove book")) button->click();
    EXPECT_EQ(library.calls.last(), QStringLiteral("remove 1"));
    EXPECT_FALSE(v.pendingRemoval());

    // A book gone before the confirmation: nothing is removed.
    const Book other = FakeLibrary::book(QStringLiteral("Other"), 4, 2);
    library.list = { other };
    library.calls.clear();
    v.requestRemoval(other.id);
    library.list.clear();
    // With the book gone the box falls back to a generic title, and confirming removes nothing and
    // clears the pending id.
    EXPECT_EQ(v.removalTitle(), QStringLiteral("Remove this book?"));
    v.confirmRemoval();
    EXPECT_TRUE(library.calls.isEmpty());
    EXPECT_FALSE(v.pendingRemoval());
}

TEST_F(LibraryWindow, FileImportReportsProgressAndItsOutcome)
{
    library.notice = QStringLiteral("Removed 1 duplicate copy already in your library.");
    MainView& v = open();
    // hold keeps FakeLibrary's import waiting until release(), so the in-progress status can be
    // read.
    library.hold = true;
    picked = { folder.filePath(QStringLiteral("The__Long___Way.epub")) };
    v.openFileImporter();
    QTRY_COMPARE_WITH_TIMEOUT(library.imports.size(), 1, testsupport::patienceMs);
    // The status title comes from the file name: the extension is dropped and runs of underscores
    // become single spaces, so "The__Long___Way.epub" shows as "The Long Way".
    EXPECT_EQ(v.importStatus(), QStringLiteral("Adding \u2068The Long Way\u2069"));
    EXPECT_EQ(library.imports[0].source, picked[0]);
    // The import request carries no title of its own.
    EXPECT_FALSE(library.imports[0].title);
    library.release();
    QTRY_VERIFY_WITH_TIMEOUT(!v.importStatus(), testsupport::patienceMs);
    EXPECT_FALSE(v.importError());
    // A successful import also clears the duplicate-copy notice that was showing before it.
    EXPECT_FALSE(library.notice);
    library.hold = false;

    struct Case {
        ImportError error;
        const char* line;
    } cases[] = {
        { ImportError::from(LibraryImportError::duplicate(QStringLiteral("Dune"))),
            "\u201C\u2068Dune\u2069\u201D is already in your library." },
        { ImportError::from(LibraryImportError::unreadable()),
            "Couldn't import that file: Couldn't read that file." },
        { ImportError::from(LibraryImportError::scannedPDF()),
            "Couldn't import that file: That PDF has no selectable text \u2014 an EPUB or text PDF works "
            "best." },
        { ImportError::readerFailure(), "Couldn't import that file: The operation couldn't be completed." },
    };
    // Each failure maps to its own error line, leaves the library notice as it was, and leaves no
    // status behind.
    for (const Case& c : cases) {
        library.notice = QStringLiteral("kept");
        library.importAnswers = { std::unexpected(c.error) };
        run(v.importFiles({ folder.filePath(QStringLiteral("x.epub")) }));
        EXPECT_EQ(v.importError(), QString::fromUtf8(c.line));
        EXPECT_EQ(library.notice, QStringLiteral("kept"));
        EXPECT_FALSE(v.importStatus());
    }
    // A cancelled pick does nothing; a later success clears the error.
    picked.clear();
    v.openFileImporter();
    // Five imports: the held one at the start plus one per failure case; the cancelled pick added
    // none.
    EXPECT_EQ(library.imports.size(), 5);
    run(v.importFiles({ folder.filePath(QStringLiteral("y.epub")) }));
    EXPECT_FALSE(v.importError());
}

TEST_F(LibraryWindow, ACardsMenuIsReachableByKeyboard)
{
    library.list = { FakeLibrary::book(QStringLiteral("Open"), 10),
        FakeLibrary::book(QStringLiteral("Done"), 10, 10) };
    MainView& v = open();
    v.show();
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    for (QAbstractButton* card : cards())
        EXPECT_FALSE(card->findChild<QToolButton*>(QStringLiteral("cardMenu"))->isVisible());
    for (QAbstractButton* card : cards()) {
        SCOPED_TRACE(card->accessibleName().toStdString());
        auto* menu = card->findChild<QToolButton*>(QStringLiteral("cardMenu"));
        // A finished book's card takes no clicks but still takes Tab focus, so its menu stays
        // reachable.
        card->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(card->hasFocus()); // a finished book's card too
        EXPECT_TRUE(menu->isVisible());
        // Tab goes from a card to its own menu button, and Tab from there moves on and hides that
        // button again.
        QTest::keyClick(card, Qt::Key_Tab);
        EXPECT_TRUE(menu->hasFocus());
        QTest::keyClick(menu, Qt::Key_Tab);
        EXPECT_FALSE(menu->isVisible());
    }
    // Shift+Tab goes back the same way: from the next card to this card's menu, then to the card.
    const QList<QAbstractButton*> shown = cards();
    ASSERT_EQ(shown.size(), 2);
    shown[1]->setFocus(Qt::TabFocusReason);
    auto* firstMenu = shown[0]->findChild<QToolButton*>(QStringLiteral("cardMenu"));
    QTest::keyClick(shown[1], Qt::Key_Backtab);
    EXPECT_TRUE(firstMenu->hasFocus());
    QTest::keyClick(firstMenu, Qt::Key_Backtab);
    EXPECT_TRUE(shown[0]->hasFocus());
    // Each menu is told from the next by its book, and no name carries invisible marks.
    for (QAbstractButton* card : shown) {
        // Accessible names differ from tooltips: menus are named "More for" and the title, and no
        // accessible name may contain the isolate marks U+2068 or U+2069.
        const QString name = QAccessible::queryAccessibleInterface(card)->text(QAccessible::Name);
        const QString menuName
            = QAccessible::queryAccessibleInterface(card->findChild<QToolButton*>(QStringLiteral("cardMenu")))
                  ->text(QAccessible::Name);
        EXPECT_TRUE(
            menuName == QStringLiteral("More for Open") || menuName == QStringLiteral("More for Done"))
            << menuName.toStdString();
        for (const QString& n : { name, menuName })
            EXPECT_FALSE(n.contains(QChar(0x2068)) || n.contains(QChar(0x2069))) << n.toStdString();
    }
}

TEST_F(LibraryWindow, OneCardAtATimeShowsItsMenuButtonUnderThePointer)
{
    library.list
        = { FakeLibrary::book(QStringLiteral("Alpha"), 10), FakeLibrary::book(QStringLiteral("Beta"), 10) };
    MainView& v = open();
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    const QList<QAbstractButton*> all = cards();
    ASSERT_EQ(all.size(), 2);
    const auto shown = [&] {
        QList<bool> out;
        for (QAbstractButton* card : all)
            out << card->findChild<QToolButton*>(QStringLiteral("cardMenu"))->isVisible();
        return out;
    };
    const auto enter = [](QWidget* card) {
        const QPointF at(10, 10);
        // QEnterEvent takes the point in the card's, the window's and the screen's coordinates,
        // each mapped from the same local point.
        QEnterEvent event(at, card->mapTo(card->window(), at), card->mapToGlobal(at));
        QApplication::sendEvent(card, &event);
    };
    const auto leave = [](QWidget* card) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(card, &event);
    };
    enter(all[0]);
    EXPECT_EQ(shown(), QList<bool>({ true, false }));
    // The pointer went on to the next card without a leave for the first (its menu held the pointer).
    enter(all[1]);
    EXPECT_EQ(shown(), QList<bool>({ false, true }));
    leave(all[1]);
    EXPECT_EQ(shown(), QList<bool>({ false, false }));
}

TEST_F(LibraryWindow, AMenuOpenedByKeyboardStartsOnItsFirstItem)
{
    library.list = { FakeLibrary::book(QStringLiteral("Alpha"), 10) };
    MainView& v = open();
    v.show();
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    auto* add = v.findChild<QToolButton*>(QStringLiteral("addMenu"));
    auto* more = cards().value(0)->findChild<QToolButton*>(QStringLiteral("cardMenu"));
    ASSERT_TRUE(add && more);
    for (const auto& [button, first] :
        { std::pair(add, "Add a file\u2026"), std::pair(more, "Remove book") }) {
        SCOPED_TRACE(first);
        // The card menu button shows only while its card has the focus, so the card is focused
        // before the button.
        if (button == more) cards()[0]->setFocus(Qt::TabFocusReason);
        button->setFocus(Qt::TabFocusReason);
        QString highlighted;
        // The menu runs its own loop: it is read and closed from inside it.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            // If no action is highlighted within a second, highlighted stays empty and the check
            // below fails.
            if (QTest::qWaitFor([&] { return menu->activeAction() != nullptr; }, 1000))
                highlighted = menu->activeAction()->text();
            menu->close();
        });
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_EQ(highlighted, QString::fromUtf8(first));
    }
}

// A card's menu used from the keyboard: the card of the same book has the focus afterwards, or,
// once the book is gone, the card that took its place.
TEST_F(LibraryWindow, TheKeyboardStaysOnTheCardAfterItsMenu)
{
    // card is a zero-based index into the cards. Gamma has progress 4 of 10, so removing it asks
    // first, while Beta is unstarted and goes at once. After a removal the focus lands on the card
    // that took that book's place: Gamma after Beta, and Beta, the new last card, after Gamma.
    struct Case {
        const char* item;
        qint64 card;
        const char* focused;
        QStringList left;
    } cases[] = {
        { "Mark as completed", 1, "Beta", { "Alpha", "Beta", "Gamma" } },
        { "Reset progress", 2, "Gamma", { "Alpha", "Beta", "Gamma" } },
        { "Remove book", 1, "Gamma", { "Alpha", "Gamma" } }, // not started: gone at once
        { "Remove book", 2, "Beta", { "Alpha", "Beta" } }, // started: asks first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        library.list
            = { FakeLibrary::book(QStringLiteral("Alpha"), 10), FakeLibrary::book(QStringLiteral("Beta"), 10),
                  FakeLibrary::book(QStringLiteral("Gamma"), 10, 4) };
        MainView& v = open();
        v.show();
        v.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
        QAbstractButton* card = cards()[c.card];
        auto* menuButton = card->findChild<QToolButton*>(QStringLiteral("cardMenu"));
        card->setFocus(Qt::TabFocusReason);
        QTest::keyClick(card, Qt::Key_Tab);
        ASSERT_TRUE(menuButton->hasFocus());
        // The menu opens on Space and runs its own loop: the item is chosen from inside it.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_TRUE(menu);
            // The item is found by its text among the card's actions and made active, so Return
            // triggers it as a keyboard choice would.
            menu->setActiveAction(menuItem(card, QString::fromLatin1(c.item)));
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::keyClick(menuButton, Qt::Key_Space);
        // Only a started book's removal opens a box; the other cases go straight on.
        if (auto* dialog = v.findChild<QMessageBox*>()) {
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            for (QAbstractButton* button : dialog->buttons())
                if (button->text() == QStringLiteral("Remove book")) button->click();
        }
        // The window comes back to the front, as the window manager brings it.
        v.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
        QStringList left;
        for (const Book& book : library.list)
            left << book.title;
        EXPECT_EQ(left, c.left);
        // The focus may settle after the menu and box have closed, so this waits for it to land on
        // a card.
        QTRY_VERIFY_WITH_TIMEOUT(
            QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "bookCard",
            testsupport::patienceMs);
        EXPECT_TRUE(QApplication::focusWidget()->accessibleName().contains(QString::fromLatin1(c.focused)))
            << QApplication::focusWidget()->accessibleName().toStdString();
        // Still the keyboard's: the ring shows on it.
        QTRY_COMPARE_WITH_TIMEOUT(FocusRing::ringed(), QApplication::focusWidget(), testsupport::patienceMs);
        // Closing the window before the next case means each case starts with a fresh window and a
        // reset list.
        view.reset();
    }
}

} // namespace

TEST(CardBatches, AFirstScreenfulAtOnceThenAllInLibraryOrder)
{
    Shelf shelf(100);
    MainView& v = shelf.open();
    // open() builds the first firstCards cards at once, before the window is shown; the rest come
    // in later batches once it is.
    EXPECT_EQ(shelf.cards().size(), MainView::firstCards);
    v.show();
    ASSERT_TRUE(shelf.settle());
    EXPECT_EQ(shelf.placeOrder(), shelf.libraryOrder());
    // Batches must append in library order, both on screen and in Tab order, with no gaps or
    // repeats.
    EXPECT_EQ(shelf.tabOrder(), shelf.libraryOrder());

    // A card of a late batch acts on its own book.
    for (QAction* action : shelf.cards().last()->findChildren<QAction*>())
        if (action->text() == QLatin1String("Mark as completed")) action->trigger();
    // The last card is Book 99, whose list index is 99.
    EXPECT_EQ(shelf.library.calls, QStringList { "complete 99" });
}

TEST(CardBatches, WhatHappensWhileBatchesArriveLeavesTheRightCards)
{
    struct Case {
        const char* name;
        std::function<void(Shelf&)> meanwhile;
    } cases[] = {
        { "a book removed", [](Shelf& s) { s.library.removeBook(3); } },
        { "a book imported",
            [](Shelf& s) {
                s.library.list.append(FakeLibrary::book(QStringLiteral("New"), 5));
                Q_EMIT s.library.booksChanged();
            } },
        { "the library emptied",
            [](Shelf& s) {
                s.library.list.clear();
                Q_EMIT s.library.booksChanged();
            } },
        { "another tab and back",
            [](Shelf& s) {
                s.view->selectTab(MainView::LibraryTab::library);
                s.view->selectTab(MainView::LibraryTab::myBooks);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shelf shelf(60);
        MainView& v = shelf.open();
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        // Fewer than 60 cards here proves batches are still arriving when the change below
        // happens.
        ASSERT_LT(shelf.cards().size(), 60);
        c.meanwhile(shelf);
        ASSERT_TRUE(shelf.settle());
        // After settling, the cards match the library exactly, whatever arrived in between; settle
        // also fails on leftover or duplicate cards.
        EXPECT_EQ(shelf.placeOrder(), shelf.libraryOrder());
    }
}

TEST(CardBatches, ARebuildKeepsTheScrolledPlace)
{
    Shelf shelf(100);
    MainView& v = shelf.open();
    v.show();
    ASSERT_TRUE(shelf.settle());
    auto* scroll = v.findChild<QScrollArea*>(QStringLiteral("libraryScroll"));
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    // The check runs both mid-way and at the very bottom, where a shorter layout during the
    // rebuild could clamp the value.
    for (const int place : { bar->maximum() / 2, bar->maximum() }) {
        bar->setValue(place);
        // Lets the scroll area move to the new value before the library changes.
        QApplication::processEvents();
        // Marking a book completed makes the view rebuild its cards, and the scroll value must
        // come back to where it was.
        shelf.library.markCompleted(90);
        ASSERT_TRUE(shelf.settle());
        EXPECT_EQ(bar->value(), place);
    }
}
