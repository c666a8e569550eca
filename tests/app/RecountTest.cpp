#include "CoordinatorFixture.h"
#include "EpubFixtures.h"
#include "app/coordinator/PageRecount.h"

#include <QDir>

using namespace fixtures;

namespace {

// Sixteen characters and two marks, nine words by ICU's dictionary: 我们今天去图书馆看书，然后回家吃饭。
const QString chinese
    = u"\u6211\u4eec\u4eca\u5929\u53bb\u56fe\u4e66\u9986\u770b\u4e66\uff0c\u7136\u540e\u56de\u5bb6\u5403\u996d\u3002"_qs;

// 4 860 words in 30 paragraphs: 13 pages, where runs without spaces made 1.
QStringList chineseChapters()
{
    QStringList bodies;
    for (int c = 0; c < 5; ++c)
        bodies.append(u"<p>"_qs + QStringList(6, chinese.repeated(18)).join(u"</p><p>"_qs) + u"</p>"_qs);
    return bodies;
}

ZipItems pictureBook(int pictures)
{
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(57, 'p');
    QString manifest;
    QString spine;
    ZipItems items { { u"mimetype"_qs, "application/epub+zip" },
        { u"META-INF/container.xml"_qs, container(u"OEBPS/content.opf"_qs) } };
    for (int i = 1; i <= pictures; ++i) {
        manifest += item(u"p%1"_qs.arg(i), u"p%1.png"_qs.arg(i), u"image/png"_qs);
        spine += itemref(u"p%1"_qs.arg(i));
        items.append({ u"OEBPS/p%1.png"_qs.arg(i), png });
    }
    items.insert(
        2, { u"OEBPS/content.opf"_qs, package(u"<dc:title>Pictures</dc:title>"_qs, manifest, spine) });
    return items;
}

} // namespace

// The bookmark keeps its place in the book: never further on, never past the end, and a book is
// finished after as before.
TEST(PageRecount, TheBookmarkKeepsItsPlace)
{
    const struct {
        qint64 current, oldTotal, newTotal, expected;
    } cases[] = {
        { 0, 1, 14, 0 },
        { 1, 2, 14, 7 },
        { 1, 3, 14, 4 }, // a third of 14 is 4.67: reading goes on from page 4
        { 1, 1, 14, 14 }, // finished stays finished
        { 5, 3, 14, 14 },
        { 9, 10, 5, 4 }, // nearly done stays short of the end
        { 1, 2, 1, 0 },
        { 3, 14, 1, 0 },
        { 3, 7, 7, 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PageRecount::samePlace(c.current, c.oldTotal, c.newTotal), c.expected)
            << c.current << "/" << c.oldTotal << " of " << c.newTotal;
}

// A library whose counts an older rule made is counted again once, as the import counts now,
// with every bookmark at its place in the book and the reading record as it was.
TEST_F(CoordinatorFixture, CountsOfAnOlderRuleAreMadeAgainOnceWithTheirPlaceKept)
{
    const QString library = QDir(base()).filePath(u"Library"_qs);
    ASSERT_TRUE(QDir().mkpath(library));
    writeZip(QDir(library).filePath(u"zh.epub"_qs), simpleBook(chineseChapters()));
    // Another book, by its bytes, for the duplicate check at start.
    writeZip(QDir(library).filePath(u"zh-half.epub"_qs), simpleBook(chineseChapters() << u"<p>End</p>"_qs));
    writeZip(QDir(library).filePath(u"pictures.epub"_qs), pictureBook(3));
    const QString chineseText = QStringList(30, chinese.repeated(18)).join(u"\n\n"_qs);
    const QString english = QStringList(2000, u"word"_qs).join(u' ');

    struct Case {
        const char* name;
        PersistedBook book;
        qint64 total; // today's count
        qint64 current;
    };
    auto withText = [](PersistedBook b, const QString& text) {
        b.text = text;
        return b;
    };
    const QList<Case> cases = {
        { "Chinese EPUB, unread", book(u"zh"_qs, 1, 0, BookFormat::epub, u"zh.epub"_qs), 13, 0 },
        { "Chinese EPUB, half read", book(u"zh half"_qs, 2, 1, BookFormat::epub, u"zh-half.epub"_qs), 13, 6 },
        { "picture book", book(u"pictures"_qs, 1, 0, BookFormat::epub, u"pictures.epub"_qs), 3, 0 },
        { "Chinese DOCX, finished", withText(book(u"zh docx"_qs, 1, 1, BookFormat::docx), chineseText), 13,
            13 },
        { "English article, nearly done", withText(book(u"en"_qs, 10, 9, BookFormat::article), english), 5,
            4 },
        { "English DOCX, counted right", withText(book(u"en docx"_qs, 5, 2, BookFormat::docx), english), 5,
            2 },
        { "PDF", book(u"pdf"_qs, 7, 3, BookFormat::pdf, u"a.pdf"_qs), 7, 3 },
        { "EPUB whose copy is gone", book(u"gone"_qs, 3, 1, BookFormat::epub, u"gone.epub"_qs), 3, 1 },
    };
    QList<PersistedBook> books;
    for (const Case& c : cases)
        books.append(c.book);
    const QList<QDateTime> days { QDateTime(QDate(2026, 3, 1), QTime(0, 0), QTimeZone::utc()),
        QDateTime(QDate(2026, 3, 2), QTime(0, 0), QTimeZone::utc()) };

    for (const qint64 rule : { qint64(0), BookPages::countRule }) {
        SCOPED_TRACE(rule ? "stored by today's rule" : "stored by an older rule");
        seed(books, [&](PersistedState& s) {
            s.pageCountRule = rule;
            s.completedDays = days;
            s.totalSeconds = 1234;
        });
        SessionCoordinator& c = make();
        ASSERT_EQ(c.books().size(), cases.size());
        for (qsizetype i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            const Book& now = c.books()[i].book;
            EXPECT_EQ(now.totalPages, rule ? cases[i].book.book.totalPages : cases[i].total);
            EXPECT_EQ(now.currentPage, rule ? cases[i].book.book.currentPage : cases[i].current);
        }
        EXPECT_EQ(c.completedDays(), days);
        EXPECT_EQ(c.totalSeconds(), 1234);

        // Saved as counted now, and counted once: a start from what was saved changes nothing.
        const PersistedState saved = stored();
        EXPECT_EQ(saved.pageCountRule, BookPages::countRule);
        ASSERT_EQ(saved.books.size(), cases.size());
        QList<Book> first;
        for (const LoadedBook& b : c.books())
            first.append(b.book);
        for (qsizetype i = 0; i < cases.size(); ++i)
            EXPECT_EQ(saved.books[i].book, first[i]) << cases[i].name;
        SessionCoordinator& again = make();
        for (qsizetype i = 0; i < cases.size(); ++i)
            EXPECT_EQ(again.books()[i].book, first[i]) << cases[i].name;
    }
}
