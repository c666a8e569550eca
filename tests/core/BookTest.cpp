#include "core/model/Book.h"
#include "ModelTestSupport.h"
#include "core/model/BookPages.h"
#include "core/model/ReadingGoal.h"

#include <QJsonDocument>

namespace {

Book makeBook(qint64 total, qint64 current, BookFormat format = BookFormat::epub)
{
    return Book(QUuid::createUuid(), QStringLiteral("T"), std::nullopt, format,
        QDateTime::currentDateTimeUtc(), total, current);
}

QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(Book, InitialiserClampsPages)
{
    struct Case {
        qint64 total, current, wantTotal, wantCurrent;
    };
    for (auto c : { Case { 0, 0, 1, 0 }, Case { 1, 0, 1, 0 }, Case { -5, 0, 1, 0 }, Case { 10, -3, 10, 0 },
             Case { 10, 999, 10, 10 }, Case { 1, 5, 1, 1 } }) {
        const Book b = makeBook(c.total, c.current);
        EXPECT_EQ(b.totalPages, c.wantTotal) << c.total;
        EXPECT_EQ(b.currentPage, c.wantCurrent) << c.current;
    }
}

TEST(Book, TitleAndAuthorAreOneLine)
{
    struct Case {
        const char* name;
        const char16_t* text;
        const char16_t* want;
    };
    const Case cases[] = {
        { "line break", u"Emma:\nA Novel", u"Emma: A Novel" },
        { "Windows line break", u"Emma:\r\nA Novel", u"Emma: A Novel" },
        { "line break with indent", u"Emma:\n      A Novel", u"Emma: A Novel" },
        { "tab", u"Emma\tA Novel", u"Emma A Novel" },
        { "run of spaces", u"Emma   A  Novel", u"Emma A Novel" },
        { "no-break space and line separator", u"Emma\u00A0\u2028A Novel", u"Emma A Novel" },
        { "around the ends", u" \n Emma \t", u"Emma" },
        { "already one line", u"Emma: A Novel", u"Emma: A Novel" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf16(c.text);
        const QString want = QString::fromUtf16(c.want);
        const Book made(
            QUuid::createUuid(), text, text, BookFormat::epub, QDateTime::currentDateTimeUtc(), 3, 0);
        EXPECT_EQ(made.title, want);
        EXPECT_EQ(made.author, want);
        // A stored book is shown the same way.
        QJsonObject stored = made.toJson();
        stored.insert(QStringLiteral("title"), text);
        stored.insert(QStringLiteral("author"), text);
        const auto loaded = Book::fromJson(stored);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->title, want);
        EXPECT_EQ(loaded->author, want);
    }
    EXPECT_EQ(makeBook(3, 0).author, std::nullopt);
}

TEST(Book, AdvanceAndRemaining)
{
    Book b = makeBook(10, 4);
    b.advance(0);
    b.advance(-3);
    EXPECT_EQ(b.currentPage, 4);
    b.advance(2);
    EXPECT_EQ(b.currentPage, 6);
    EXPECT_EQ(b.pagesRemaining(), 4);
    b.advance(std::numeric_limits<qint64>::max());
    EXPECT_EQ(b.currentPage, 10);
    EXPECT_TRUE(b.isFinished());
    EXPECT_EQ(b.pagesRemaining(), 0);
    b.resetProgress();
    EXPECT_EQ(b.currentPage, 0);
}

TEST(Book, SlicePageCount)
{
    struct Case {
        ReadingGoal goal;
        qint64 total, current, want;
    };
    for (auto c : { Case { ReadingGoal::time(30), 30, 5, 10 }, Case { ReadingGoal::time(30), 10, 6, 4 },
             Case { ReadingGoal::pages(20), 10, 3, 7 }, Case { ReadingGoal::pages(5), 100, 0, 5 },
             Case { ReadingGoal::pages(5), 10, 10, 0 }, Case { ReadingGoal::time(10), 3, 3, 0 } })
        EXPECT_EQ(Book::slicePageCount(c.goal, makeBook(c.total, c.current)), c.want)
            << c.goal.label().toStdString();
}

TEST(Book, Progress)
{
    EXPECT_DOUBLE_EQ(bookProgress(makeBook(12, 3)), 0.25);
    EXPECT_DOUBLE_EQ(bookProgress(makeBook(12, 12)), 1.0);
    EXPECT_DOUBLE_EQ(bookProgress(5, 0), 0.0);
    EXPECT_DOUBLE_EQ(bookProgress(-5, 10), 0.0);
    EXPECT_DOUBLE_EQ(bookProgress(50, 10), 1.0);
}

TEST(Book, DecodesLenientlyWithDefaults)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QJsonObject minimal = parse(R"({"title":"A","format":"pdf"})");
    auto a = Book::fromJson(minimal, now);
    auto b = Book::fromJson(minimal, now);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->totalPages, 1);
    EXPECT_EQ(a->currentPage, 0);
    EXPECT_EQ(a->dateAdded, now);
    EXPECT_FALSE(a->id.isNull());
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(a->format, BookFormat::pdf);

    auto clamped = Book::fromJson(
        parse(R"({"title":"A","format":"epub","totalPages":1,"currentPage":5,"author":null})"));
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->currentPage, 1);
    EXPECT_TRUE(clamped->isFinished());
    EXPECT_FALSE(clamped->author);

    auto lowerId = Book::fromJson(
        parse(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"A","format":"docx"})"));
    ASSERT_TRUE(lowerId);
    EXPECT_EQ(Json::uuidString(lowerId->id), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
}

TEST(Book, DecodingFailures)
{
    for (const char* json : {
             R"({"format":"epub"})",
             R"({"title":null,"format":"epub"})",
             R"({"title":"A"})",
             R"({"title":"A","format":"EPUB"})",
             R"({"title":"A","format":"Epub"})",
             R"({"title":"A","format":"mobi"})",
             R"({"title":"A","format":"epub","totalPages":"3"})",
             R"({"title":"A","format":"epub","currentPage":2.5})",
             R"({"title":"A","format":"epub","totalPages":1e30})",
             R"({"title":"A","format":"epub","id":"not-a-uuid"})",
             R"({"title":"A","format":"epub","id":"{0f8fad5b-d9cb-469f-a165-70867728950e}"})",
             R"({"title":"A","format":"epub","dateAdded":"2024-01-01"})",
             R"({"title":5,"format":"epub"})",
         })
        EXPECT_FALSE(Book::fromJson(parse(json))) << json;
}

TEST(Book, EncodesPresentKeysOnlyAndRoundTrips)
{
    const Book b(QUuid::createUuid(), QStringLiteral("Title"), std::nullopt, BookFormat::article,
        QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, QTimeZone::utc()), 7, 2);
    const QJsonObject o = b.toJson();
    EXPECT_EQ(o.size(), 6);
    EXPECT_EQ(o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("id")).toString().toUpper());
    EXPECT_EQ(o.value(QStringLiteral("format")).toString(), QStringLiteral("article"));
    auto back = Book::fromJson(o);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, b.id);
    EXPECT_EQ(back->dateAdded, b.dateAdded);
    EXPECT_EQ(back->totalPages, 7);
    EXPECT_EQ(back->currentPage, 2);
}

TEST(BookIdentity, NormalizeAndUntitled)
{
    EXPECT_EQ(BookIdentity::normalize(QStringLiteral("  The   Road\n")), QStringLiteral("the road"));
    EXPECT_EQ(BookIdentity::normalize(QString::fromUtf8("\u00A0A\u2003b\u2028C")), QStringLiteral("a b c"));
    for (const char* t : { "", "   ", "untitled", "  UnTitled \n", "\tUNTITLED" })
        EXPECT_TRUE(BookIdentity::isUntitled(QString::fromUtf8(t))) << t;
    EXPECT_FALSE(BookIdentity::isUntitled(QStringLiteral("Untitled Goose")));
    EXPECT_FALSE(BookIdentity::normalizedAuthor(QStringLiteral("  ")));
    EXPECT_FALSE(BookIdentity::normalizedAuthor(std::nullopt));
}

TEST(BookIdentity, SameTitle)
{
    using A = std::optional<QString>;
    const auto epub = BookFormat::epub;
    struct Case {
        const char* t1;
        A a1;
        BookFormat f1;
        const char* t2;
        A a2;
        BookFormat f2;
        bool same;
    };
    const Case cases[] = {
        { "The Road", QStringLiteral("Cormac  M"), epub, " the   ROAD ", QStringLiteral("cormac m"), epub,
            true },
        { "The Road", QStringLiteral("C M"), epub, "The Road", std::nullopt, epub, false },
        { "The Road", std::nullopt, epub, "The Road", QStringLiteral("  "), epub, true },
        { "The Road", std::nullopt, epub, "The Road", std::nullopt, BookFormat::pdf, false },
        { "Untitled", std::nullopt, epub, "untitled", std::nullopt, epub, false },
        { "", std::nullopt, epub, "", std::nullopt, epub, false },
        // Composed and decomposed accents are one title.
        { "Caf\u00e9", std::nullopt, epub, "Cafe\u0301", std::nullopt, epub, true },
        { "Road", std::nullopt, epub, "Roads", std::nullopt, epub, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BookIdentity::isSameTitle(
                      QString::fromUtf8(c.t1), c.a1, c.f1, QString::fromUtf8(c.t2), c.a2, c.f2),
            c.same)
            << c.t1 << " / " << c.t2;
}

TEST(BookIdentity, Sha256)
{
    EXPECT_EQ(BookIdentity::sha256Hex({}),
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(BookIdentity::sha256Hex("abc").size(), 64);
}

TEST(ReadingGoal, PresetsLabelsAndValidity)
{
    EXPECT_FALSE(ReadingGoal::time(25).isValid());
    EXPECT_FALSE(ReadingGoal::time(50).isValid());
    EXPECT_FALSE(ReadingGoal::pages(15).isValid());
    EXPECT_TRUE(ReadingGoal::pages(50).isValid());
    EXPECT_TRUE(ReadingGoal::time(15).isValid());
    EXPECT_EQ(ReadingGoal::pages(20).label(), QStringLiteral("20 pages per session"));
    EXPECT_EQ(ReadingGoal::time(1).label(), QStringLiteral("1 minutes per session"));
    EXPECT_EQ(ReadingGoal::time(5).shortLabel(), QStringLiteral("5 min"));
    EXPECT_EQ(ReadingGoal::pages(5).shortLabel(), QStringLiteral("5 pages"));
    EXPECT_EQ(ReadingGoal::time(10).requiredSeconds(), 600.0);
    EXPECT_FALSE(ReadingGoal::time(10).requiredPages());
    EXPECT_EQ(ReadingGoal::pages(10).requiredPages(), 10);
    EXPECT_FALSE(ReadingGoal::pages(10).requiredSeconds());
    EXPECT_NE(ReadingGoal::time(10), ReadingGoal::pages(10));
    EXPECT_EQ(ReadingGoal::defaultGoal(), ReadingGoal::time(10));
    // Saturates instead of overflowing.
    EXPECT_GT(*ReadingGoal::time(std::numeric_limits<qint64>::max()).requiredSeconds(), 9e18);
}

TEST(ReadingGoal, Json)
{
    EXPECT_EQ(ReadingGoal::fromJson(parse(R"({"kind":"pages","count":20})")), ReadingGoal::pages(20));
    EXPECT_EQ(ReadingGoal::fromJson(parse(R"({"kind":"time","minutes":7,"count":3})")), ReadingGoal::time(7));
    for (const char* bad : { R"({"kind":"time","count":10})", R"({"kind":"hours","minutes":1})",
             R"({"minutes":1})", R"({"kind":"pages","count":"5"})", R"({"kind":"time","minutes":null})" })
        EXPECT_FALSE(ReadingGoal::fromJson(parse(bad))) << bad;
    for (auto g : { ReadingGoal::time(10), ReadingGoal::pages(50) }) {
        const QJsonObject o = g.toJson();
        EXPECT_EQ(o.size(), 2);
        EXPECT_EQ(ReadingGoal::fromJson(o), g);
    }
}

TEST(ReadingFrequency, NamesAndLabels)
{
    using namespace ReadingFrequencies;
    EXPECT_EQ(fromString(QStringLiteral("twiceDaily")), ReadingFrequency::twiceDaily);
    EXPECT_FALSE(fromString(QStringLiteral("TwiceDaily")));
    EXPECT_FALSE(fromString(QStringLiteral("monthly")));
    EXPECT_EQ(allCases().size(), 4);
    EXPECT_EQ(label(ReadingFrequency::weekly), QStringLiteral("Every week"));
    EXPECT_EQ(shortLabel(ReadingFrequency::twiceDaily), QStringLiteral("Twice daily"));
    EXPECT_EQ(intervalDays(ReadingFrequency::every3Days), 3);
    EXPECT_FALSE(intervalDays(ReadingFrequency::daily));
    EXPECT_DOUBLE_EQ(firesPerDay(ReadingFrequency::weekly), 1.0 / 7.0);
    for (ReadingFrequency f : allCases())
        EXPECT_EQ(fromString(toString(f)), f);
}

TEST(BookPages, CountsAndValidation)
{
    struct Case {
        qint64 words, pages;
    };
    for (auto c : { Case { 0, 1 }, Case { -5, 1 }, Case { 1, 1 }, Case { 400, 1 }, Case { 401, 2 },
             Case { 800, 2 }, Case { 801, 3 },
             Case { std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() / 400 + 1 } })
        EXPECT_EQ(BookPages::totalPages(c.words, BookFormat::epub), c.pages) << c.words;
    EXPECT_EQ(BookPages::totalPagesForPdf(0, BookFormat::pdf), 1);
    EXPECT_EQ(BookPages::totalPagesForPdf(12, BookFormat::pdf), 12);
    EXPECT_FALSE(BookPages::validate(QStringLiteral("  \n \n"), 3));
    EXPECT_FALSE(BookPages::validate(QStringLiteral("word"), 0));
    EXPECT_TRUE(BookPages::validate(QStringLiteral("word"), 1));
}
