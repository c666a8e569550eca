#include "core/model/LibraryStore.h"
#include "ModelTestSupport.h"
#include "common/Patience.h"
#include "common/ReadOnlyFolder.h"
#include "core/model/SessionRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

struct StoreFixture : ::testing::Test {
    QTemporaryDir tmp;
    QString base() const { return tmp.filePath(QStringLiteral("a/b/Tomelio")); }
    LibraryStore store { base() };

    void writeRaw(const QByteArray& bytes)
    {
        QDir().mkpath(base());
        QFile f(store.stateURL());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    static PersistedState sample()
    {
        PersistedState s;
        Book b(QUuid::createUuid(), QStringLiteral("Dune \"classic\"\n/ \\ \u00e9"), QStringLiteral("Frank"),
            BookFormat::epub, QDateTime::fromMSecsSinceEpoch(1'750'000'000'321, QTimeZone::utc()), 120, 14,
            QStringLiteral("dune.epub"), QString(64, QLatin1Char('a')));
        s.books.append(PersistedBook { b,
            QString::fromUtf8("Text with \"quotes\", tabs\t, control \x01 and \xF0\x9F\x93\x9A"),
            QStringLiteral("<p>html</p>") });
        s.books.append(
            PersistedBook { Book(QUuid::createUuid(), QStringLiteral("Web"), std::nullopt,
                                BookFormat::article, QDateTime::currentDateTimeUtc(), 3, 0, std::nullopt,
                                std::nullopt, QStringLiteral("https://example.org/a")),
                QStringLiteral("words"), QString() });
        s.completedDays = { QDateTime::fromMSecsSinceEpoch(1'760'000'000'007, QTimeZone::utc()) };
        s.totalSeconds = 600;
        s.schedule.pendingFire = QDateTime::fromMSecsSinceEpoch(1'760'100'000'000, QTimeZone::utc());
        s.goal = ReadingGoal::pages(20);
        s.audioOffsets.insert(Json::uuidString(b.id), 980);
        s.speechRate = 1.1;
        return s;
    }
};

} // namespace

TEST_F(StoreFixture, MissingFileLoadsNothingAndCreatesNothing)
{
    auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
    EXPECT_FALSE(QFileInfo::exists(base()));
}

TEST_F(StoreFixture, RoundTripCreatesFolders)
{
    const PersistedState s = sample();
    ASSERT_TRUE(store.save(s));
    auto loaded = store.load();
    ASSERT_TRUE(loaded && *loaded);
    const PersistedState& r = **loaded;
    ASSERT_EQ(r.books.size(), 2);
    EXPECT_EQ(r.books[0].book.id, s.books[0].book.id);
    EXPECT_EQ(r.books[0].book.title, s.books[0].book.title);
    EXPECT_EQ(r.books[0].book.dateAdded, s.books[0].book.dateAdded);
    EXPECT_EQ(r.books[0].text, s.books[0].text);
    EXPECT_EQ(r.books[0].html, s.books[0].html);
    EXPECT_EQ(r.books[1].book.sourceURL, s.books[1].book.sourceURL);
    EXPECT_EQ(r.completedDays, s.completedDays);
    EXPECT_EQ(r.totalSeconds, 600);
    EXPECT_EQ(r.schedule.pendingFire, s.schedule.pendingFire);
    EXPECT_EQ(r.goal, ReadingGoal::pages(20));
    EXPECT_EQ(r.audioOffsets, s.audioOffsets);
    EXPECT_DOUBLE_EQ(r.speechRate, 1.1);
    EXPECT_FALSE(r.speechVoiceID);

    // Compact, no voice key, html always written.
    const QByteArray raw = testsupport::readFile(store.stateURL());
    EXPECT_FALSE(raw.contains("speechVoiceID"));
    EXPECT_FALSE(raw.contains('\n'));
    const QJsonObject top = QJsonDocument::fromJson(raw).object();
    EXPECT_TRUE(
        top.value(QStringLiteral("books")).toArray().at(1).toObject().contains(QStringLiteral("html")));

    PersistedState voiced = s;
    voiced.speechVoiceID = QStringLiteral("natural:amy");
    ASSERT_TRUE(store.save(voiced));
    EXPECT_EQ((*store.load())->speechVoiceID, QStringLiteral("natural:amy"));
}

TEST_F(StoreFixture, EveryStringComesBackExactly)
{
    const QString texts[] = {
        QStringLiteral("\uFEFF"),
        QStringLiteral("\uFEFFStarts with a zero-width no-break space"),
        QStringLiteral("Line one\n\uFEFFline two"),
        QStringLiteral("\"\uFEFF\uFEFF\" \\\uFEFF\t\uFEFF end\uFEFF"),
        QString::fromUtf8("\x01\x1f \xF0\x9F\x93\x9A \u00e9"),
        QString(),
        // Escapes and multi-byte characters on either side of sixteen-byte boundaries.
        QStringLiteral("0123456789abcde\u00e9 0123456789abcdef\"0123456789abcd\\\n").repeated(5),
        // Large enough to be decoded on several threads.
        QStringLiteral("plain words of a long book\n").repeated(50'000),
    };
    for (const QString& text : texts) {
        PersistedState s;
        Book b(QUuid::createUuid(), text, text, BookFormat::docx,
            QDateTime::fromMSecsSinceEpoch(1'750'000'000'000, QTimeZone::utc()), 1, 0);
        s.books.append(PersistedBook { b, text, text });
        ASSERT_TRUE(store.save(s));
        auto loaded = store.load();
        ASSERT_TRUE(loaded && *loaded);
        const PersistedBook& r = (*loaded)->books.at(0);
        // A book's title and author are kept on one line.
        EXPECT_EQ(r.book.title, b.title);
        EXPECT_EQ(r.book.author, b.author);
        EXPECT_EQ(r.text, text);
        EXPECT_EQ(r.html, text);
    }

    // The bytes users' files hold: the short escapes, other control characters as \u00XX,
    // everything else as UTF-8.
    PersistedState s;
    s.books.append(
        PersistedBook { Book(QUuid::createUuid(), QStringLiteral("t"), std::nullopt, BookFormat::docx,
                            QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()), 1, 0),
            QString::fromUtf8("q\" b\\ s/ n\n u\x01 \xC3\xA9 \xF0\x9F\x93\x9A"), QString() });
    ASSERT_TRUE(store.save(s));
    EXPECT_TRUE(testsupport::readFile(store.stateURL())
                    .contains("\"text\":\"q\\\" b\\\\ s/ n\\n u\\u0001 \xC3\xA9 \xF0\x9F\x93\x9A\""));
}

TEST_F(StoreFixture, LargeLibraryComesBackExactly)
{
    // Enough text for the books to be written and read on several threads, with escapes and
    // multi-byte characters at the edges of each book's record.
    PersistedState s = sample();
    for (int i = 0; i < 6; ++i) {
        const QString text = QStringLiteral("\u00e9\"%1\n").arg(i)
            + QStringLiteral("words of a long book \\ ").repeated(8'000 + i) + QChar(0x1F);
        s.books.append(PersistedBook { Book(QUuid::createUuid(), text.left(9), std::nullopt, BookFormat::pdf,
                                           QDateTime::fromMSecsSinceEpoch(i, QTimeZone::utc()), 9, 0),
            text, i % 2 ? text : QString() });
    }
    ASSERT_TRUE(store.save(s));
    EXPECT_EQ(testsupport::readFile(store.stateURL()), StateCodec::encode(s).value());
    auto loaded = store.load();
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_TRUE(**loaded == s);
}

// At start-up the library is loaded on a thread of the global pool, and held to one processor
// that pool has no other: a save or load of a large library never waits for the pool it runs on.
TEST_F(StoreFixture, LargeLibraryLoadsOnTheGlobalPoolsOnlyThread)
{
    PersistedState s = sample();
    for (int i = 0; i < 8; ++i) {
        const QString text = QStringLiteral("words of a long book %1 ").arg(i).repeated(6'000);
        s.books.append(PersistedBook { Book(QUuid::createUuid(), text.left(9), std::nullopt, BookFormat::pdf,
                                           QDateTime::fromMSecsSinceEpoch(i, QTimeZone::utc()), 9, 0),
            text, QString() });
    }
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    QFuture<bool> savedAndLoaded = QtConcurrent::run([&] {
        if (!store.save(s) || QFileInfo(store.stateURL()).size() < (1 << 20)) return false;
        const auto loaded = store.load();
        return loaded && *loaded && **loaded == s;
    });
    // Bounded, so that a wait for the pool fails here; a second thread then lets it end.
    const bool finished = QTest::qWaitFor([&] { return savedAndLoaded.isFinished(); }, 60'000);
    pool.setMaxThreadCount(threads);
    EXPECT_TRUE(finished) << "the work waited for its own pool";
    EXPECT_TRUE(savedAndLoaded.result());
}

// Qt spreads a drawing on the GUI thread over the global pool and waits for it: a save or load of a
// large library, on a thread of its own as the app saves, shares its work on threads apart from
// that pool, which stays free the whole time.
TEST_F(StoreFixture, LargeLibraryLeavesTheGlobalPoolFree)
{
    PersistedState s = sample();
    for (int i = 0; i < 16; ++i) {
        const QString text = QStringLiteral("words of a long book %1 ").arg(i).repeated(20'000);
        s.books.append(PersistedBook { Book(QUuid::createUuid(), text.left(9), std::nullopt, BookFormat::pdf,
                                           QDateTime::fromMSecsSinceEpoch(i, QTimeZone::utc()), 9, 0),
            text, text });
    }
    QThreadPool& pool = *QThreadPool::globalInstance();
    ASSERT_TRUE(pool.waitForDone(testsupport::patienceMs));
    std::atomic<bool> done = false;
    bool savedAndLoaded = false;
    std::thread writer([&] {
        if (store.save(s)) {
            const auto loaded = store.load();
            savedAndLoaded = loaded && *loaded && **loaded == s;
        }
        done = true;
    });
    int mostActive = 0;
    while (!done)
        mostActive = std::max(mostActive, pool.activeThreadCount());
    writer.join();
    EXPECT_TRUE(savedAndLoaded);
    EXPECT_EQ(mostActive, 0) << "the work took threads of the global pool";
}

namespace {

// Every text of the state read back from where it is stored, as the app does once a save has
// put the imported ones in the file.
void dropHeldTexts(const PersistedState& state)
{
    for (const PersistedBook& entry : state.books) {
        entry.text.dropHeld();
        entry.html.dropHeld();
    }
}

} // namespace

// A text left in the state file is read back from where the last save put it, and written out
// again from there: first and later entries, escapes and multi-byte characters, empty ones.
TEST_F(StoreFixture, TextsLeftInTheFileComeBackExactly)
{
    const QStringList texts = {
        QString(),
        QString::fromUtf8("q\" b\\ s/ n\n u\x01 \xC3\xA9 \xF0\x9F\x93\x9A"),
        QStringLiteral("\uFEFFline\n\uFEFF\"quoted\"\\"),
        QStringLiteral("0123456789abcde\u00e9 0123456789abcdef\"").repeated(5),
        QStringLiteral("plain words of a long book\n").repeated(50'000),
    };
    PersistedState s = sample();
    for (qsizetype i = 0; i < texts.size(); ++i)
        s.books.append(
            PersistedBook { Book(QUuid::createUuid(), QString::number(i), std::nullopt, BookFormat::docx,
                                QDateTime::fromMSecsSinceEpoch(i, QTimeZone::utc()), 1, 0),
                texts[i], texts[texts.size() - 1 - i] });
    const QList<PersistedBook> expected = [&] {
        QList<PersistedBook> books;
        for (const PersistedBook& b : s.books)
            books.append(PersistedBook { b.book, b.text.toString(), b.html.toString() });
        return books;
    }();

    ASSERT_TRUE(store.save(s));
    const QByteArray written = testsupport::readFile(store.stateURL());
    dropHeldTexts(s);
    for (qsizetype i = 0; i < s.books.size(); ++i) {
        EXPECT_FALSE(s.books[i].text.parts().held) << i;
        EXPECT_EQ(s.books[i].text.read().value_or(u"unreadable"_qs), expected[i].text.toString()) << i;
        EXPECT_EQ(s.books[i].html.read().value_or(u"unreadable"_qs), expected[i].html.toString()) << i;
        EXPECT_EQ(s.books[i].text.isEmpty(), expected[i].text.toString().isEmpty()) << i;
    }
    // Written out from the file, they are the same bytes again.
    ASSERT_TRUE(store.save(s));
    EXPECT_EQ(testsupport::readFile(store.stateURL()), written);
    auto loaded = store.load();
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->books, expected);
}

// The texts of a loaded state stay readable from the file they were read from after saves put
// other files in its place, and a save of that state writes them whole; once saved, they are
// read from the new file, which may then go too.
TEST_F(StoreFixture, TextsOutliveTheFileTheyWereReadFrom)
{
    const PersistedState s = sample();
    ASSERT_TRUE(store.save(s));
    auto loaded = store.load();
    ASSERT_TRUE(loaded && *loaded);
    const PersistedState a = **loaded;
    EXPECT_FALSE(a.books[0].text.parts().held);

    PersistedState other;
    other.books.append(PersistedBook { Book(QUuid::createUuid(), u"Other"_qs, std::nullopt, BookFormat::pdf,
                                           QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()), 1, 0),
        u"other words"_qs, QString() });
    ASSERT_TRUE(store.save(other));
    EXPECT_TRUE(a == s);

    ASSERT_TRUE(store.save(a));
    auto again = store.load();
    ASSERT_TRUE(again && *again);
    EXPECT_TRUE(**again == s);

    ASSERT_TRUE(QDir(base()).removeRecursively());
    EXPECT_TRUE(a == s);
}

// Bytes that change under a loaded text in the app's own copy (another program writing into it
// where the file system shows it by a name, or a disk error) are never taken for it: reading it
// fails, and a save writes it from the state file when that still holds it, or else writes it
// empty and marks it lost. Every other book is saved either way.
TEST_F(StoreFixture, ChangedTextBytesAreNeverWrittenOut)
{
    const QString marked = QStringLiteral("marker-0123456789 and the rest of the words");
    // Writes into each file in the store's folder this process holds that holds the text.
    auto changeCopies = [&] {
        int changed = 0;
        for (const QFileInfo& fd : QDir(u"/proc/self/fd"_qs).entryInfoList(QDir::Files | QDir::System)) {
            if (!fd.symLinkTarget().startsWith(QDir(base()).absolutePath())) continue;
            QFile file(fd.absoluteFilePath());
            if (!file.open(QIODevice::ReadWrite)) continue;
            const QByteArray bytes = file.readAll();
            const qsizetype at = bytes.indexOf("marker-");
            if (at < 0) continue;
            struct stat before { };
            EXPECT_EQ(::fstat(file.handle(), &before), 0);
            EXPECT_TRUE(file.seek(at + 3));
            EXPECT_EQ(file.write("\""), 1);
            EXPECT_TRUE(file.flush());
            const struct timespec times[2] = { before.st_atim, before.st_mtim };
            EXPECT_EQ(::futimens(file.handle(), times), 0);
            ++changed;
        }
        return changed;
    };
    for (const bool stateFileToo : { false, true }) {
        SCOPED_TRACE(stateFileToo ? "the state file changed too" : "the state file still holds it");
        PersistedState s = sample();
        s.books[1].text = marked;
        ASSERT_TRUE(LibraryStore(base()).save(s));
        s = {};
        LibraryStore app(base());
        auto loaded = app.load();
        ASSERT_TRUE(loaded && *loaded);
        PersistedState& state = **loaded;
        ASSERT_GT(changeCopies(), 0);
        if (stateFileToo) {
            QByteArray bytes = testsupport::readFile(store.stateURL());
            bytes[bytes.indexOf("marker-") + 3] = '"';
            QFile file(store.stateURL());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }

        const auto text = state.books[1].text.read();
        EXPECT_FALSE(text) << text.value_or(QString()).toStdString();
        EXPECT_EQ(state.books[0].text.read().value_or(QString()), sample().books[0].text.toString());
        ASSERT_TRUE(app.save(state));
        EXPECT_EQ(state.books[1].text.isLost(), stateFileToo);
        EXPECT_EQ(state.books[1].text.read().value_or(u"unreadable"_qs), stateFileToo ? QString() : marked);
        ASSERT_TRUE(app.save(state));
        auto again = LibraryStore(base()).load();
        ASSERT_TRUE(again && *again);
        ASSERT_EQ((*again)->books.size(), 2);
        EXPECT_EQ((*again)->books[0].text, sample().books[0].text);
        EXPECT_EQ((*again)->books[1].text, stateFileToo ? QString() : marked);
        EXPECT_EQ((*again)->books[1].book.title, sample().books[1].book.title);
    }
}

TEST_F(StoreFixture, LenientDefaults)
{
    writeRaw("{}");
    auto empty = store.load();
    ASSERT_TRUE(empty && *empty);
    EXPECT_TRUE((*empty)->books.isEmpty());
    EXPECT_EQ((*empty)->goal, ReadingGoal::time(10));
    EXPECT_EQ((*empty)->schedule.exactHour, 8);
    EXPECT_EQ((*empty)->speechRate, 1.0);
    EXPECT_TRUE((*empty)->audioOffsets.isEmpty());

    writeRaw(
        R"({"goal":null,"books":[{"book":{"title":"A","format":"pdf","extra":1},"text":"t","unknown":2}],"future":true})");
    auto lenient = store.load();
    ASSERT_TRUE(lenient && *lenient);
    EXPECT_EQ((*lenient)->goal, ReadingGoal::time(10));
    EXPECT_EQ((*lenient)->books.at(0).html, QString());
    ASSERT_TRUE(store.save(**lenient));
    const QByteArray raw = testsupport::readFile(store.stateURL());
    EXPECT_FALSE(raw.contains("future"));
    EXPECT_FALSE(raw.contains("extra"));
    EXPECT_FALSE(raw.contains("unknown"));

    // Unknown keys in descending order at every level, among known ones given twice: the later
    // value of a key counts.
    QByteArray unknown;
    for (int i = 2000; i > 0; --i)
        unknown += "\"u" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
    writeRaw("{" + unknown + R"("totalSeconds":5,"books":[{)" + unknown + R"("text":1,"book":{)" + unknown
        + R"("title":"A","format":"pdf","title":"B"},"text":"t"}],)" + unknown + R"("totalSeconds":7})");
    auto crowded = store.load();
    ASSERT_TRUE(crowded && *crowded);
    EXPECT_EQ((*crowded)->totalSeconds, 7);
    ASSERT_EQ((*crowded)->books.size(), 1);
    EXPECT_EQ((*crowded)->books[0].book.title, u"B"_qs);
    EXPECT_EQ((*crowded)->books[0].text, u"t"_qs);
}

TEST_F(StoreFixture, WholeFileFailures)
{
    const char* cases[] = {
        "",
        "{\"books\":[",
        "[]",
        "not json",
        R"({"books":{}})",
        R"({"totalSeconds":"600"})",
        R"({"audioOffsets":{"X":1.5}})",
        R"({"completedDays":[null]})",
        R"({"completedDays":["x"]})",
        R"({"totalSeconds":1e999})",
        R"({"books":[{"book":{"title":"A","format":"epub","title":"\x"},"text":"t"}]})",
    };
    for (const char* json : cases) {
        writeRaw(json);
        LibraryStore fresh(base());
        auto loaded = fresh.load();
        EXPECT_FALSE(loaded) << json;
        if (!loaded) {
            EXPECT_EQ(loaded.error().kind, StoreError::Kind::unreadable) << json;
        }
    }
}

// An entry or a setting this version cannot read (as a newer one may write) costs nothing else:
// every other book and setting loads, and each save writes it back as it was stored.
TEST_F(StoreFixture, WhatThisVersionCannotReadIsKeptAsStored)
{
    const QByteArray a = R"({"book":{"title":"A","format":"pdf"},"text":"text of A","html":""})";
    const QByteArray b
        = R"({"book":{"title":"B","format":"epub"},"text":"text of B \u00e9","html":"<p>B</p>"})";
    struct Case {
        const char* name;
        QByteArray entry;
        QByteArray setting;
        QString title;
    };
    const Case cases[] = {
        { "an unknown format",
            R"({"book":{"title":"Heard","format":"audiobook","narrator":"N"},"text":"spoken","html":""})", {},
            u"Heard"_qs },
        { "no text", R"({"book":{"title":"Blank","format":"pdf"},"html":""})", {}, u"Blank"_qs },
        { "html that is no string", R"({"book":{"title":"Five","format":"pdf"},"text":"t","html":5})", {},
            u"Five"_qs },
        { "a text with an escape JSON lacks",
            R"({"book":{"title":"Esc","format":"pdf"},"text":"bad \x escape"})", {}, u"Esc"_qs },
        { "html that is no UTF-8",
            "{\"book\":{\"title\":\"Bytes\",\"format\":\"pdf\"},\"text\":\"t\",\"html\":\"\xc3\x28\"}", {},
            u"Bytes"_qs },
        { "no title", R"({"book":{"format":"pdf"},"text":"t"})", {}, QString() },
        { "no object", "null", {}, QString() },
        { "an unknown frequency", {}, R"("schedule":{"frequency":"monthly","exactHour":7})", {} },
        { "an unknown goal", {}, R"("goal":{"kind":"hours","hours":2})", {} },
        { "a rate that is no number", {}, R"("speechRate":"fast")", {} },
        { "a voice that is no string", {}, R"("speechVoiceID":{"engine":"next"})", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray entries = c.entry.isEmpty() ? a + ',' + b : a + ',' + c.entry + ',' + b;
        writeRaw("{\"books\":[" + entries + "],\"totalSeconds\":42"
            + (c.setting.isEmpty() ? "" : "," + c.setting) + "}");
        LibraryStore app(base());
        auto loaded = app.load();
        ASSERT_TRUE(loaded && *loaded);
        const PersistedState& state = **loaded;
        ASSERT_EQ(state.books.size(), 2);
        EXPECT_EQ(state.books[0].book.title, u"A"_qs);
        EXPECT_EQ(state.books[1].text, u"text of B \u00e9"_qs);
        EXPECT_EQ(state.totalSeconds, 42);
        ASSERT_EQ(state.keptBooks.size(), c.entry.isEmpty() ? 0 : 1);
        if (!c.entry.isEmpty()) {
            EXPECT_EQ(state.keptBooks[0].title, c.title);
        }
        EXPECT_EQ(state.keptSettings.size(), c.setting.isEmpty() ? 0 : 1);
        EXPECT_EQ(state.schedule.frequency, DailySchedule().frequency);
        EXPECT_EQ(state.schedule.exactHour, 8);
        EXPECT_EQ(state.goal, ReadingGoal::time(10));
        EXPECT_EQ(state.speechRate, 1.0);
        EXPECT_FALSE(state.speechVoiceID);

        // The second save reads the entry from the app's own copy, the file being another now.
        const QByteArray odd = c.entry.isEmpty() ? c.setting : c.entry;
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(app.save(state));
            const QByteArray saved = testsupport::readFile(app.stateURL());
            EXPECT_TRUE(saved.contains(odd)) << saved.toStdString();
            if (!c.entry.isEmpty()) {
                EXPECT_LT(saved.indexOf(R"("title":"A")"), saved.indexOf(c.entry));
                EXPECT_LT(saved.indexOf(c.entry), saved.indexOf(R"("title":"B")"));
            }
            // The default the state holds meanwhile is not written beside it.
            if (!c.setting.isEmpty()) {
                EXPECT_EQ(saved.count(c.setting.left(c.setting.indexOf(':') + 1)), 1);
            }
        }
        auto again = LibraryStore(base()).load();
        ASSERT_TRUE(again && *again);
        EXPECT_TRUE(**again == state);
    }
}

// Entries kept as stored stay where they stood among the books through a save, a run of them
// together, with a book added since after them all.
TEST_F(StoreFixture, KeptEntriesStayInTheirPlaces)
{
    // Each letter an entry in the file: R one this version reads, K one it keeps as stored.
    for (const QByteArray layout : { "RKKKKRRRRR", "KKR", "RKRK", "RRKK", "KRKKR" }) {
        SCOPED_TRACE(layout.toStdString());
        QList<QByteArray> entries;
        for (qsizetype i = 0; i < layout.size(); ++i)
            entries.append(layout[i] == 'R' ? "{\"book\":{\"title\":\"E" + QByteArray::number(i)
                        + "\",\"format\":\"pdf\"},\"text\":\"t\"}"
                                            : "{\"book\":{\"title\":\"E" + QByteArray::number(i)
                        + "\",\"format\":\"audiobook\"},\"text\":\"t\"}");
        writeRaw("{\"books\":[" + entries.join(',') + "]}");
        LibraryStore app(base());
        auto loaded = app.load();
        ASSERT_TRUE(loaded && *loaded);
        PersistedState state = **loaded;
        state.books.append(PersistedBook { Book(QUuid::createUuid(), u"New"_qs, std::nullopt, BookFormat::pdf,
                                               QDateTime::currentDateTimeUtc(), 1, 0),
            u"n"_qs, QString() });
        ASSERT_TRUE(app.save(state));
        const QByteArray saved = testsupport::readFile(app.stateURL());
        QList<qsizetype> places;
        for (qsizetype i = 0; i < layout.size(); ++i)
            places.append(saved.indexOf("\"title\":\"E" + QByteArray::number(i) + '"'));
        places.append(saved.indexOf("\"title\":\"New\""));
        EXPECT_TRUE(std::is_sorted(places.cbegin(), places.cend()) && places.first() >= 0)
            << saved.toStdString();
    }
}

// The app's copy of the texts never takes the room a save needs: without room for both, the texts
// are held in memory instead, and a save goes through wherever a plain write of the file would.
TEST_F(StoreFixture, TheTextsCopyNeverTakesTheRoomOfASave)
{
    PersistedState s = sample();
    s.books[0].text = QStringLiteral("words of a long book\n").repeated(20'000);
    const QString text = s.books[0].text.toString();
    ASSERT_TRUE(LibraryStore(base()).save(s));
    s = {};
    const qint64 size = QFileInfo(store.stateURL()).size();
    // Each file this process holds in the store's folder that is gone from it, and its disk space.
    auto copiesOnDisk = [&] {
        qint64 bytes = 0;
        for (const QFileInfo& fd : QDir(u"/proc/self/fd"_qs).entryInfoList(QDir::Files | QDir::System)) {
            const QString target = fd.symLinkTarget();
            if (!target.startsWith(QDir(base()).absolutePath()) || !target.endsWith(u" (deleted)"_qs))
                continue;
            struct stat st { };
            if (::stat(QFile::encodeName(fd.absoluteFilePath()).constData(), &st) == 0)
                bytes += qint64(st.st_blocks) * 512;
        }
        return bytes;
    };
    // Where the file system shares blocks, a copy costs nothing until the first save.
    struct statfs fs { };
    ASSERT_EQ(::statfs(QFile::encodeName(base()).constData(), &fs), 0);
    const bool shares = fs.f_type == 0x58465342 /* XFS */ || fs.f_type == 0x9123683E /* btrfs */;

    struct Case {
        const char* name;
        qint64 freeAtLoad;
        qint64 freeAtSave;
        bool copyAtLoad;
    };
    const qint64 plenty = 100 * size + (qint64(100) << 20);
    const Case cases[] = {
        { "room for the copy and a save", plenty, plenty, true },
        { "room for a save and half a copy", size * 3 / 2, size * 3 / 2, false },
        { "the room goes while the app runs", plenty, size * 3 / 2, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 free = c.freeAtLoad;
        LibraryStore app(base());
        app.setFreeSpace([&free](const QString&) { return std::optional<qint64>(free); });
        auto loaded = app.load();
        ASSERT_TRUE(loaded && *loaded);
        if (c.copyAtLoad || !shares) {
            EXPECT_EQ(copiesOnDisk() >= size, c.copyAtLoad);
        }
        free = c.freeAtSave;
        (*loaded)->totalSeconds = 5;
        ASSERT_TRUE(app.save(**loaded));
        EXPECT_EQ(copiesOnDisk() >= size, c.freeAtSave == plenty);
        EXPECT_EQ((*loaded)->books[0].text.read().value_or(QString()), text);
        ASSERT_TRUE(app.save(**loaded));
        auto again = LibraryStore(base()).load();
        ASSERT_TRUE(again && *again);
        EXPECT_EQ((*again)->totalSeconds, 5);
        EXPECT_EQ((*again)->books[0].text, text);
    }
}

// The same on a small disk of its own, where the system lets a test mount one: with room for one
// more copy of the file but not two, every save goes through, whether the free space is known
// before the copy is made or the save finds it lacking.
TEST(LibraryStoreSmallDisk, SavesGoThroughWithRoomForOneCopy)
{
    const QString disk = qEnvironmentVariable("TOMELIO_TEST_SMALL_DISK");
    if (disk.isEmpty()) {
        const QString unshare = QStandardPaths::findExecutable(u"unshare"_qs);
        if (unshare.isEmpty()) GTEST_SKIP() << "no unshare";
        QTemporaryDir mountPoint;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TOMELIO_TEST_SMALL_DISK"_qs, mountPoint.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(unshare,
            { u"-rm"_qs, u"sh"_qs, u"-c"_qs,
                u"mount -t tmpfs -o size=1m none \"$0\" 2>/dev/null || exit 77; exec \"$1\" "
                "--gtest_filter=LibraryStoreSmallDisk.*"_qs,
                mountPoint.path(), QCoreApplication::applicationFilePath() });
        ASSERT_TRUE(child.waitForFinished(120'000));
        const QByteArray output = child.readAll();
        if (child.exitCode() == 77 || (child.exitCode() != 0 && output.contains("unshare:")))
            GTEST_SKIP() << "no disk of its own: " << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        return;
    }
    const QString base = QDir(disk).filePath(u"Tomelio"_qs);
    const QString text = QStringLiteral("words of a long book\n").repeated(18'000);
    for (const bool known : { true, false }) {
        SCOPED_TRACE(known ? "free space known" : "free space unknown");
        QDir(base).removeRecursively();
        {
            PersistedState s;
            s.books.append(
                PersistedBook { Book(QUuid::createUuid(), u"Long"_qs, std::nullopt, BookFormat::pdf,
                                    QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()), 1, 0),
                    text, QString() });
            ASSERT_TRUE(LibraryStore(base).save(s));
        }
        LibraryStore app(base);
        if (!known) app.setFreeSpace([](const QString&) { return std::optional<qint64>(); });
        auto loaded = app.load();
        ASSERT_TRUE(loaded && *loaded);
        for (int i = 1; i <= 3; ++i) {
            (*loaded)->totalSeconds = i;
            auto saved = app.save(**loaded);
            ASSERT_TRUE(saved) << saved.error().message().toStdString();
        }
        EXPECT_EQ((*loaded)->books[0].text.read().value_or(QString()), text);
        auto again = LibraryStore(base).load();
        ASSERT_TRUE(again && *again);
        EXPECT_EQ((*again)->totalSeconds, 3);
    }
}

TEST_F(StoreFixture, UnreadableFileIsMovedAsideBeforeTheNextSave)
{
    writeRaw("{\"books\":[");
    ASSERT_FALSE(store.load());
    ASSERT_TRUE(store.save(sample()));
    ASSERT_TRUE(store.save(sample()));
    const QStringList aside
        = QDir(base()).entryList({ QStringLiteral("state.json.unreadable-*") }, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(testsupport::readFile(QDir(base()).filePath(aside[0])), QByteArray("{\"books\":["));

    // A second unreadable file in the same second never replaces the first copy.
    writeRaw("garbage");
    LibraryStore again(base());
    ASSERT_FALSE(again.load());
    ASSERT_TRUE(again.save(sample()));
    EXPECT_EQ(QDir(base()).entryList({ QStringLiteral("state.json.unreadable-*") }, QDir::Files).size(), 2);
    auto loaded = again.load();
    ASSERT_TRUE(loaded && *loaded);
}

TEST_F(StoreFixture, UnmovableUnreadableFileIsNeverWrittenOver)
{
    if (ReadOnlyFolder::runsElsewhere()) return;
    writeRaw("garbage");
    ASSERT_FALSE(store.load());
    ReadOnlyFolder readOnly(base());
    ASSERT_TRUE(readOnly.failure().isEmpty()) << readOnly.failure().toStdString();
    auto saved = store.save(sample());
    readOnly.release();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, StoreError::Kind::preserve);
    EXPECT_EQ(testsupport::readFile(store.stateURL()), QByteArray("garbage"));
}

TEST_F(StoreFixture, FailedSavesKeepThePreviousFile)
{
    ASSERT_TRUE(store.save(sample()));
    const QByteArray before = testsupport::readFile(store.stateURL());

    PersistedState bad = sample();
    bad.totalSeconds = std::numeric_limits<double>::quiet_NaN();
    auto saved = store.save(bad);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, StoreError::Kind::encoding);
    bad = sample();
    bad.completedDays.append(QDateTime());
    EXPECT_FALSE(store.save(bad));
    bad = sample();
    bad.speechRate = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(store.save(bad));
    EXPECT_EQ(testsupport::readFile(store.stateURL()), before);

    // A folder standing where the file's parent should be.
    LibraryStore blocked(QDir(base()).filePath(QStringLiteral("state.json/sub")));
    EXPECT_FALSE(blocked.save(sample()));
    EXPECT_EQ(testsupport::readFile(store.stateURL()), before);
}

TEST_F(StoreFixture, WriteFailuresKeepThePreviousFile)
{
    ASSERT_TRUE(store.save(sample()));
    const QByteArray before = testsupport::readFile(store.stateURL());
    PersistedState large = sample();
    large.books[0].text = QString(3'000'000, QLatin1Char('x'));
    // A limit on file size stands in for a full disk: writes past it fail, root's too.
    struct {
        const PersistedState& state;
        rlim_t limit;
    } cases[] = { { sample(), 100 }, { large, 2'000'000 } };
    for (const auto& c : cases) {
        rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        const rlimit limited { c.limit, old.rlim_max };
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        auto saved = store.save(c.state);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
        ASSERT_FALSE(saved) << c.limit;
        EXPECT_EQ(saved.error().kind, StoreError::Kind::write);
        EXPECT_EQ(testsupport::readFile(store.stateURL()), before) << c.limit;
        EXPECT_EQ(
            QDir(base()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("state.json") });
    }
}

TEST_F(StoreFixture, FolderAtStatePathIsUnreadable)
{
    QDir().mkpath(store.stateURL());
    auto loaded = store.load();
    EXPECT_FALSE(loaded);
}

TEST(LibraryStore, DefaultStoreUsesTheDataFolder)
{
    auto store = LibraryStore::defaultStore();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->baseURL().endsWith(QStringLiteral("/Tomelio")));
    EXPECT_TRUE(store->stateURL().endsWith(QStringLiteral("/Tomelio/state.json")));
    EXPECT_NE(store->baseURL(), QStringLiteral("/Tomelio"));
}

TEST_F(StoreFixture, KillDuringSaveLeavesAWholeFile)
{
    PersistedState big = sample();
    big.books[0].text = QString(4'000'000, QLatin1Char('x'));
    // The writer: this same case in a fresh process, where no thread of an earlier test can
    // leave a lock held as a forked child would inherit it. It saves until it is killed.
    if (const QString folder = qEnvironmentVariable("TOMELIO_TEST_SAVE_FOREVER"); !folder.isEmpty()) {
        tmp.remove(); // unused here, and the kill would leave it behind
        LibraryStore writer(folder);
        for (;;)
            (void)writer.save(big);
    }
    ASSERT_TRUE(store.save(sample()));
    for (int delayMs : { 1, 3, 7, 15, 30 }) {
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TOMELIO_TEST_SAVE_FOREVER"_qs, base());
        writer.setProcessEnvironment(env);
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QCoreApplication::applicationFilePath(),
            { u"--gtest_filter=StoreFixture.KillDuringSaveLeavesAWholeFile"_qs });
        ASSERT_TRUE(writer.waitForStarted());
        // Its first save has replaced the small file, so it is saving for real.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QFileInfo(store.stateURL()).size() > 4'000'000; }, testsupport::patienceMs))
            << "the writer saved nothing";
        QThread::usleep(std::chrono::microseconds(std::chrono::milliseconds(delayMs)).count());
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished());
        LibraryStore reader(base());
        auto loaded = reader.load();
        ASSERT_TRUE(loaded && *loaded) << "after " << delayMs << " ms";
        ASSERT_EQ((*loaded)->books.size(), 2);
        EXPECT_EQ((*loaded)->books[0].text.toString().size(), 4'000'000);
        ASSERT_TRUE(store.save(sample()));
    }
}

// A rename or a new file is on disk only once its folder is: each save, and each file moved
// aside, syncs the folder whose entries it changed, after the change. The recorded sync is the
// real one, and notes what the folder held when it ran.
TEST_F(StoreFixture, EveryNewNameIsSyncedWithItsFolder)
{
    struct Sync {
        QString folder;
        QByteArray state; // the state file then, empty when none
        QStringList names; // the folder's entries then
    };
    QList<Sync> syncs;
    store.setSyncFolder([&](const QString& folder) {
        syncs.append(Sync { folder, testsupport::readFile(store.stateURL()),
            QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot) });
        return LibraryStore::fsyncFolder(folder);
    });
    auto syncedAfter = [&](const QString& folder, const std::function<bool(const Sync&)>& done) {
        return std::any_of(syncs.cbegin(), syncs.cend(),
            [&](const Sync& s) { return QDir(s.folder) == QDir(folder) && done(s); });
    };
    const QString parent = QFileInfo(base()).path();

    // A save into a folder not made yet: the new folder, then the new file.
    PersistedState first = sample();
    ASSERT_TRUE(store.save(first));
    const QByteArray firstBytes = testsupport::readFile(store.stateURL());
    EXPECT_TRUE(syncedAfter(parent, [](const Sync& s) { return s.names.contains(u"Tomelio"_qs); }));
    EXPECT_TRUE(syncedAfter(base(), [&](const Sync& s) { return s.state == firstBytes; }));

    // A save over the file: the rename that puts the new one in place.
    syncs.clear();
    PersistedState second = sample();
    second.speechRate = 0.8;
    ASSERT_TRUE(store.save(second));
    const QByteArray secondBytes = testsupport::readFile(store.stateURL());
    ASSERT_NE(secondBytes, firstBytes);
    EXPECT_TRUE(syncedAfter(base(), [&](const Sync& s) { return s.state == secondBytes; }));

    // An unreadable file kept aside, while it still stands in place, then the new file.
    syncs.clear();
    writeRaw("garbage");
    ASSERT_FALSE(store.load());
    ASSERT_TRUE(store.save(first));
    EXPECT_TRUE(syncedAfter(base(), [](const Sync& s) {
        return s.state == "garbage"
            && !s.names.filter(QRegularExpression(QStringLiteral("^state\\.json\\.unreadable-"))).isEmpty();
    }));
    EXPECT_TRUE(syncedAfter(base(), [&](const Sync& s) { return s.state == firstBytes; }));

    // A state written beside the file where a folder stands in its place.
    syncs.clear();
    ASSERT_TRUE(QFile::remove(store.stateURL()));
    ASSERT_TRUE(QDir().mkdir(store.stateURL()));
    const auto beside = store.save(second);
    ASSERT_FALSE(beside);
    ASSERT_FALSE(beside.error().savedAs.isEmpty());
    EXPECT_TRUE(syncedAfter(QFileInfo(beside.error().savedAs).path(),
        [&](const Sync& s) { return s.names.contains(QFileInfo(beside.error().savedAs).fileName()); }));
}

// Another program may take the library file the moment a save has put it in place: the store
// still knows what it wrote, so neither a missing file nor another one there passes for what the
// app last wrote, nor for a library the app never wrote.
TEST_F(StoreFixture, AFileTakenTheMomentItIsInPlaceIsKnownByWhatWasWritten)
{
    const std::pair<const char*, std::function<void(const QString&)>> takers[] = {
        { "removed", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); } },
        { "replaced",
            [](const QString& path) {
                QFile other(path + u".other"_qs);
                ASSERT_TRUE(other.open(QIODevice::WriteOnly));
                other.write("{\"books\":[]}");
                other.close();
                ASSERT_EQ(::rename(QFile::encodeName(other.fileName()).constData(),
                              QFile::encodeName(path).constData()),
                    0);
            } },
    };
    for (const auto& [name, take] : takers) {
        SCOPED_TRACE(name);
        QByteArray written;
        store.setSyncFolder([&](const QString& folder) {
            if (written.isEmpty() && QFileInfo::exists(store.stateURL())) {
                written = testsupport::readFile(store.stateURL());
                take(store.stateURL());
            }
            return LibraryStore::fsyncFolder(folder);
        });
        ASSERT_TRUE(store.save(sample()));
        ASSERT_FALSE(written.isEmpty()) << "the file was in place";
        EXPECT_FALSE(store.savedStamp());
        EXPECT_EQ(store.digest(), FileDigest::ofBytes(written));
    }
}

// The rule a library's page counts were made by: one stored before any was kept is the oldest,
// a newer one is kept, and one that can't be read costs nothing but a count made again.
TEST(StateCodecTest, ThePageCountRuleIsKeptWithTheLibrary)
{
    const struct {
        const char* json;
        qint64 rule;
    } cases[] = {
        { R"({"totalSeconds":5})", 0 },
        { R"({"totalSeconds":5,"pageCountRule":7})", 7 },
        { R"({"totalSeconds":5,"pageCountRule":"new"})", 0 },
        { R"({"totalSeconds":5,"pageCountRule":-3})", 0 },
    };
    for (const auto& c : cases) {
        const auto state = StateCodec::decode(QByteArray(c.json));
        ASSERT_TRUE(state) << c.json;
        EXPECT_EQ(state->pageCountRule, c.rule) << c.json;
        EXPECT_EQ(state->totalSeconds, 5) << c.json;
        const auto again = StateCodec::decode(StateCodec::encode(*state).value());
        ASSERT_TRUE(again) << c.json;
        EXPECT_EQ(again->pageCountRule, c.rule) << c.json;
    }
    EXPECT_EQ(StateCodec::decode(StateCodec::encode(PersistedState {}).value())->pageCountRule,
        BookPages::countRule);
}

// The session record beside the state file adds what it says to the library it was made for and
// nothing else: a record cut short, garbled, made for another file or holding values no session
// makes never takes anything from the library; one folded twice adds nothing twice.
TEST(SessionRecordTest, ARecordAddsOnlyToItsOwnLibraryAndNeverHarmsIt)
{
    QTemporaryDir tmp;
    const QString statePath = tmp.filePath(QStringLiteral("state.json"));
    const QString recordPath = SessionRecord::pathBeside(statePath);
    EXPECT_TRUE(recordPath.endsWith(QStringLiteral("/state.json.session")));
    const QDateTime firstDay(QDate(2026, 5, 3), QTime(8, 0), QTimeZone::utc());
    const QDateTime fired(QDate(2026, 5, 4), QTime(8, 0), QTimeZone::utc());
    PersistedState base;
    base.books.append(PersistedBook {
        Book(QUuid::createUuid(), QStringLiteral("A"), std::nullopt, BookFormat::epub, firstDay, 100, 20),
        QStringLiteral("text"), QString() });
    base.totalSeconds = 50;
    base.completedDays = { firstDay };
    base.schedule.lastFireDay = firstDay;
    const FileDigest digest { 4096, 0x1234abcd };

    SessionRecord good;
    good.firedAt = fired;
    good.book = base.books[0].book.id;
    good.bookmark = 30;
    good.totalSeconds = 110;
    good.completedAt = fired.addSecs(70);
    auto with = [&](const std::function<void(SessionRecord&)>& edit) {
        SessionRecord r = good;
        edit(r);
        return r.encode(digest);
    };
    const QByteArray whole = good.encode(digest);

    const std::pair<const char*, QByteArray> harmless[] = {
        { "empty", QByteArray() },
        { "cut short", whole.left(whole.size() / 2) },
        { "not JSON", QByteArray("\x00\xff garbage", 10) },
        { "an array", QByteArray("[1,2,3]") },
        { "made for another file", good.encode(FileDigest { 4096, 0x99 }) },
        { "far too long", whole + QByteArray(5000, ' ') },
        { "a bookmark moved back", with([](SessionRecord& r) { r.bookmark = 5; }) },
        { "an unknown book", with([](SessionRecord& r) { r.book = QUuid::createUuid(); }) },
        { "less time", with([](SessionRecord& r) { r.totalSeconds = 10; }) },
        { "more time than a session takes", with([](SessionRecord& r) { r.totalSeconds = 1e12; }) },
        { "a completion days after the firing",
            with([](SessionRecord& r) { r.completedAt = r.firedAt.addDays(9); }) },
        { "a completion before the firing",
            with([](SessionRecord& r) { r.completedAt = r.firedAt.addSecs(-9); }) },
        { "no firing", QByteArray(whole).replace("firedAt", "firedOn") },
    };
    for (const auto& [name, bytes] : harmless) {
        SCOPED_TRACE(name);
        QFile file(recordPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        PersistedState state = base;
        SessionRecord::foldBeside(state, statePath, digest);
        // What holds of the record the rest of it says; nothing of the rest is taken back or
        // beyond it.
        EXPECT_GE(state.books[0].book.currentPage, 20);
        EXPECT_LE(state.books[0].book.currentPage, 30);
        EXPECT_GE(state.totalSeconds, 50);
        EXPECT_LE(state.totalSeconds, 110);
        EXPECT_LE(state.completedDays.size(), 2);
        EXPECT_EQ(state.completedDays[0], firstDay);
        if (state.completedDays.size() == 2) {
            EXPECT_EQ(state.completedDays[1], *good.completedAt);
        }
    }

    QFile file(recordPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(with([](SessionRecord& r) { r.bookmark = 900; }));
    file.close();
    PersistedState state = base;
    EXPECT_TRUE(SessionRecord::foldBeside(state, statePath, digest));
    EXPECT_EQ(state.books[0].book.currentPage, 100) << "never past the end";
    EXPECT_EQ(state.totalSeconds, 110);
    EXPECT_EQ(state.completedDays, (QList<QDateTime> { firstDay, *good.completedAt }));
    EXPECT_EQ(state.schedule.lastFireDay, fired);
    EXPECT_FALSE(SessionRecord::foldBeside(state, statePath, digest)) << "folded twice";
    EXPECT_EQ(state.completedDays.size(), 2);
}
