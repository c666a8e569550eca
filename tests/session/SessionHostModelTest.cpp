#include "features/session/SessionHostModel.h"
#include "core/reader/ReaderHTML.h"
#include "features/session/SwitchBookView.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace SessionHostModel;

namespace {

Book makeBook(BookFormat format, qint64 total, qint64 current = 0,
    std::optional<QString> fileName = std::nullopt, std::optional<QString> source = std::nullopt,
    const QString& title = QStringLiteral("X"))
{
    Book book(QUuid::createUuid(), title, std::nullopt, format, QDateTime::currentDateTimeUtc(), total,
        current, fileName);
    book.sourceURL = source;
    return book;
}

} // namespace

TEST(SessionHostModel, ReaderByFormatAndFile)
{
    const QString lib = QStringLiteral("/lib");
    const QSet<QString> openable { QStringLiteral("/lib/good.pdf") };
    auto opens = [&](const QString& path) { return openable.contains(path); };
    const QString text = QStringLiteral("First paragraph.\n\nSecond one.");
    const QString paragraphs = ReaderHTML::paragraphHTML(text);

    struct Case {
        const char* name;
        Book book;
        QString html;
        std::optional<QString> bundle;
        ReaderKind kind;
        QString body;
        bool reimport;
        bool article;
    };
    const Case cases[] = {
        { "pdf that opens", makeBook(BookFormat::pdf, 5, 0, QStringLiteral("good.pdf")), {}, {},
            ReaderKind::pdf, {}, false, false },
        { "pdf whose file is gone", makeBook(BookFormat::pdf, 5, 0, QStringLiteral("gone.pdf")), {}, {},
            ReaderKind::book, paragraphs, false, false },
        { "pdf named outside the library", makeBook(BookFormat::pdf, 5, 0, QStringLiteral("../lib/good.pdf")),
            {}, {}, ReaderKind::book, paragraphs, false, false },
        // The saved text comes along, for when the page cannot be reached.
        { "article with an address",
            makeBook(BookFormat::article, 3, 0, {}, QStringLiteral("https://e.org/a")), {}, {},
            ReaderKind::article, paragraphs, false, true },
        { "article with its saved reader html",
            makeBook(BookFormat::article, 3, 0, {}, QStringLiteral("https://e.org/a")),
            QStringLiteral("<h1>Saved</h1>"), {}, ReaderKind::article, QStringLiteral("<h1>Saved</h1>"),
            false, true },
        { "article whose address does not parse",
            makeBook(BookFormat::article, 3, 0, {}, QStringLiteral("::")), {}, {}, ReaderKind::book,
            paragraphs, false, true },
        { "epub with its folder", makeBook(BookFormat::epub, 9), {}, QStringLiteral("/lib/EPUB-x"),
            ReaderKind::book, paragraphs, false, false },
        { "epub without a folder", makeBook(BookFormat::epub, 9), {}, {}, ReaderKind::book, paragraphs, true,
            false },
        { "docx with its html", makeBook(BookFormat::docx, 2), QStringLiteral("<p>Stored</p>"), {},
            ReaderKind::book, QStringLiteral("<p>Stored</p>"), false, false },
        { "docx whose html is blank", makeBook(BookFormat::docx, 2), QStringLiteral(" \n\t "), {},
            ReaderKind::book, paragraphs, false, false },
    };
    for (const Case& c : cases) {
        const ReaderChoice choice = chooseReader(c.book, text, c.html, lib, 0, c.bundle, opens);
        EXPECT_EQ(choice.kind, c.kind) << c.name;
        EXPECT_EQ(choice.textBody(), c.body) << c.name;
        EXPECT_EQ(choice.needsReimport, c.reimport) << c.name;
        EXPECT_EQ(choice.isArticle, c.article) << c.name;
        EXPECT_EQ(cardMaxWidth(choice.isArticle), c.article ? 1152 : 720) << c.name;
    }
    EXPECT_EQ(
        chooseReader(cases[0].book, text, {}, lib, 0, {}, opens).pdfPath, QStringLiteral("/lib/good.pdf"));
    EXPECT_EQ(chooseReader(cases[3].book, text, {}, lib, 0, {}, opens).articleURL, QUrl("https://e.org/a"));
}

TEST(SessionHostModel, StartFraction)
{
    struct Case {
        qint64 total, start;
        double want;
    };
    for (const Case& c : { Case { 0, 0, 0 }, Case { 1, 0, 0 }, Case { 1, 5, 0 }, Case { 10, 9, 0.9 },
             Case { 10, 12, 0.9 }, Case { 10, -3, 0 }, Case { 4, 1, 0.25 } }) {
        const ReaderChoice choice
            = chooseReader(makeBook(BookFormat::epub, c.total), QStringLiteral("t"), {}, {}, c.start, {}, {});
        EXPECT_GE(choice.bookTotal, 1);
        EXPECT_DOUBLE_EQ(choice.startFraction(), c.want) << c.total << " " << c.start;
    }
}

TEST(SessionHostModel, IntroTexts)
{
    struct Percent {
        double fraction;
        const char* stat;
        const char* label;
    };
    for (const Percent& p : { Percent { 0.125, "13%", "13% read" }, Percent { 0.004, "0%", "0% read" },
             Percent { 0.005, "1%", "1% read" }, Percent { 1, "100%", "100% read" },
             Percent { 0.42, "42%", "42% read" } }) {
        EXPECT_EQ(percentText(p.fraction), QString::fromUtf8(p.stat)) << p.fraction;
        IntroBook book;
        book.fraction = p.fraction;
        EXPECT_EQ(book.progressLabel(), QString::fromUtf8(p.label)) << p.fraction;
    }

    const QList<SessionStat> tiles = stats(1, 0.125, 3660);
    ASSERT_EQ(tiles.size(), 3);
    EXPECT_EQ(tiles[0], (SessionStat { "flame.fill", "Streak", "1 day" }));
    EXPECT_EQ(tiles[1], (SessionStat { "book.fill", "Progress", "13%" }));
    EXPECT_EQ(tiles[2], (SessionStat { "clock.fill", "Time", "1h 1m" }));

    EXPECT_EQ(goalLine(QStringLiteral("Read 5 pages"), QStringLiteral("Pages 1\u20135 of 9")),
        QStringLiteral("Read 5 pages \u00B7 Pages 1\u20135 of 9"));
    EXPECT_EQ(goalCompleteSubtitle(ReadingGoal::pages(5)),
        QStringLiteral("Section finished \u2014 keep going or wrap up."));
    EXPECT_EQ(goalCompleteSubtitle(ReadingGoal::time(10)),
        QStringLiteral("Time's up \u2014 keep going or wrap up."));
}

TEST(SessionHostModel, RailItems)
{
    struct Expect {
        QString id;
        bool disabled;
        QString hover;
    };
    struct Case {
        const char* name;
        RailState state;
        QList<Expect> expect;
        int groups;
    };
    RailState fresh;
    fresh.phase = BlockerPhase::reading;
    fresh.goal = ReadingGoal::pages(5);
    fresh.switchableBooks = 2;

    const QString used = QStringLiteral("Already postponed today \u2014 time to read.");
    const QString pagesHint = QStringLiteral("Keep reading \u2014 Done unlocks at the end of this section.");
    auto with = [&](auto edit) {
        RailState s = fresh;
        edit(s);
        return s;
    };
    const Case cases[] = {
        { "everything open", with([](RailState& s) { s.doneEnabled = true; }),
            { { "postpone", false, "Postpone" }, { "next", false, "Next time\u2026" },
                { "switch", false, "Switch book" }, { "text", false, "Text 100%" },
                { "appearance", false, "System look" }, { "done", false, "Done Reading" } },
            4 },
        { "goal not met", fresh, { { "done", true, pagesHint } }, 4 },
        { "minutes goal not met", with([](RailState& s) { s.goal = ReadingGoal::time(15); }),
            { { "done", true, QStringLiteral("Keep reading \u2014 Done unlocks after 15 minutes.") } }, 4 },
        { "one minute goal not met", with([](RailState& s) { s.goal = ReadingGoal::time(1); }),
            { { "done", true, QStringLiteral("Keep reading \u2014 Done unlocks after 1 minute.") } }, 4 },
        { "postponed today", with([](RailState& s) { s.schedulePostponeUsed = true; }),
            { { "postpone", true, used } }, 4 },
        { "session made after a postpone", with([](RailState& s) { s.sessionPostponeUsed = true; }),
            { { "postpone", true, used } }, 4 },
        { "session done", with([](RailState& s) { s.phase = BlockerPhase::done; }),
            { { "postpone", true, used } }, 4 },
        { "one unfinished book", with([](RailState& s) { s.switchableBooks = 1; }),
            { { "switch", true, QStringLiteral("Only one unfinished book.") } }, 4 },
        { "pdf view", with([](RailState& s) { s.showsPdfView = true; }),
            { { "appearance", false, "System look" } }, 4 },
        { "dark", with([](RailState& s) { s.appearance = 2; }), { { "appearance", false, "Dark mode" } }, 4 },
        { "light", with([](RailState& s) { s.appearance = 1; }), { { "appearance", false, "Light mode" } },
            4 },
        { "unknown appearance", with([](RailState& s) { s.appearance = 7; }),
            { { "appearance", false, "System look" } }, 4 },
        { "text 115", with([](RailState& s) { s.textScale = 1.15; }), { { "text", false, "Text 115%" } }, 4 },
    };
    for (const Case& c : cases) {
        const auto groups = railGroups(c.state);
        ASSERT_EQ(groups.size(), c.groups) << c.name;
        QHash<QString, RailItem> byID;
        for (const auto& group : groups)
            for (const RailItem& item : group)
                byID.insert(item.id, item);
        for (const Expect& e : c.expect) {
            ASSERT_TRUE(byID.contains(e.id)) << c.name << " " << e.id.toStdString();
            EXPECT_EQ(byID[e.id].disabled, e.disabled) << c.name << " " << e.id.toStdString();
            EXPECT_EQ(byID[e.id].hoverText(), e.hover) << c.name << " " << e.id.toStdString();
        }
    }
    // Group order, and a PDF in its view has no text size.
    const auto pdf = railGroups(with([](RailState& s) { s.showsPdfView = true; }));
    ASSERT_EQ(pdf[2].size(), 1);
    EXPECT_EQ(pdf[2][0].id, QStringLiteral("appearance"));
    EXPECT_EQ(pdf[0][0].id, QStringLiteral("postpone"));
    EXPECT_EQ(pdf[3][0].id, QStringLiteral("done"));
    // A listening group goes first.
    const auto listening
        = railGroups(fresh, { RailItem { QStringLiteral("listen"), {}, {}, false, {}, {} } });
    ASSERT_EQ(listening.size(), 5);
    EXPECT_EQ(listening[0][0].id, QStringLiteral("listen"));
    // Icons follow the appearance.
    EXPECT_EQ(railGroups(with([](RailState& s) { s.appearance = 2; }))[2][1].icon, QStringLiteral("moon"));
    EXPECT_EQ(railGroups(with([](RailState& s) { s.appearance = 1; }))[2][1].icon, QStringLiteral("sun.max"));
    EXPECT_EQ(railGroups(fresh)[2][1].icon, QStringLiteral("circle.lefthalf.filled"));
}

TEST(SessionHostModel, TextScaleAndAppearanceCycles)
{
    const QList<QList<double>> cycles {
        { 1.0, 1.15, 1.3, 1.0 },
        { 1.05, 1.2, 1.35, 1.0 },
        { 1.1, 1.25, 1.4, 1.0 },
        { 0.5, 0.65, 0.8, 0.95, 1.1, 1.25, 1.4, 1.0 },
    };
    for (const auto& cycle : cycles)
        for (qsizetype i = 0; i + 1 < cycle.size(); ++i)
            EXPECT_NEAR(nextTextScale(cycle[i]), cycle[i + 1], 1e-9) << cycle[i];
    // Values no step gives still land back on the default or step on safely.
    EXPECT_EQ(nextTextScale(std::numeric_limits<double>::quiet_NaN()), 1.0);
    EXPECT_EQ(nextTextScale(1e300), 1.0);
    EXPECT_TRUE(std::isfinite(nextTextScale(-1e300)));
    EXPECT_EQ(textTag(1.15), QStringLiteral("Text 115%"));
    EXPECT_EQ(textTag(1.3), QStringLiteral("Text 130%"));
    EXPECT_EQ(textTag(1e300).left(5), QStringLiteral("Text "));

    EXPECT_EQ(nextAppearance(0), 1);
    EXPECT_EQ(nextAppearance(1), 2);
    EXPECT_EQ(nextAppearance(2), 0);
    EXPECT_EQ(nextAppearance(5), 0);
}

TEST(SwitchBookEntry, RowTexts)
{
    struct Case {
        qint64 c, t;
        const char* subtitle;
        double progress;
        const char* label;
    };
    const Case cases[] = {
        { 0, 10, "Page 1 of 10", 0, "0% of \u2068X\u2069" },
        { 5, 8, "Page 6 of 8", 0.625, "63% of \u2068X\u2069" },
        { 9, 10, "Page 10 of 10", 0.9, "90% of \u2068X\u2069" },
        { 10, 10, "Finished", 1, "100% of \u2068X\u2069" },
        { 0, 1, "Page 1 of 1", 0, "0% of \u2068X\u2069" },
        { 1, 1, "Finished", 1, "100% of \u2068X\u2069" },
    };
    for (const Case& c : cases) {
        Book book = makeBook(BookFormat::epub, c.t);
        book.currentPage = c.c;
        const SwitchBookEntry entry(book);
        EXPECT_EQ(entry.id, book.id);
        EXPECT_EQ(entry.subtitle, QString::fromUtf8(c.subtitle)) << c.c << "/" << c.t;
        EXPECT_DOUBLE_EQ(entry.progress, c.progress) << c.c << "/" << c.t;
        EXPECT_EQ(entry.progressLabel, QString::fromUtf8(c.label)) << c.c << "/" << c.t;
    }
}

TEST(SwitchBookView, PressReportsThatRowsBook)
{
    const Book a = makeBook(BookFormat::epub, 4, 0, {}, {}, QStringLiteral("Same"));
    const Book b = makeBook(BookFormat::epub, 4, 1, {}, {}, QStringLiteral("Same"));
    SwitchBookView view({ SwitchBookEntry(a), SwitchBookEntry(b) });
    QList<QUuid> picked;
    view.onSelect = [&](const QUuid& id) { picked.append(id); };
    view.resize(480, 400);
    view.show();
    const auto rows = view.findChildren<QWidget*>(QStringLiteral("switchRow"));
    ASSERT_EQ(rows.size(), 2);
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, rows[1]->rect().center());
    EXPECT_EQ(picked, QList<QUuid> { b.id });
    EXPECT_TRUE(SwitchBookView({}).findChildren<QWidget*>(QStringLiteral("switchRow")).isEmpty());
}
