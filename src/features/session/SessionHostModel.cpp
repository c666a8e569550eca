/*
 * Turns a book and the session's settings into plain values for the session screen. chooseReader
 * tries the PDF reader, then the article reader, then the book reader, and fills in the texts the
 * chosen one needs; startFraction turns the start page into a share of the book. The other
 * functions build labels, cycle the text scale and appearance, and assemble the rail's groups.
 * Percent labels go through wholePercent. No function keeps state; each works only on its
 * arguments.
 */
#include "features/session/SessionHostModel.h"

#include "core/model/ReadingProgress.h"
#include "core/reader/ReaderHTML.h"

#include <QDir>
#include <cmath>

namespace SessionHostModel {
namespace {
// Whole percent of a value, halves away from zero; a hand-edited setting may hold anything, so
// the value is kept where the conversion to an integer is defined.
qint64 wholePercent(double value)
{
    // NaN and infinities give 0. Clamping keeps llround's argument within the integer range. For
    // example, 0.125 gives 12.5, which rounds to 13, and -0.125 gives -13.
    return std::isfinite(value) ? std::llround(std::clamp(value * 100, -1e15, 1e15)) : 0;
}
} // namespace

double ReaderChoice::startFraction() const
{
    // chooseReader sets bookTotal to at least 1, so this covers one-page books. A start page of 7
    // in 10 pages gives 0.7. A page past the end is clamped to the last page, so 12 in 10 gives
    // 0.9. A negative page gives 0.
    if (bookTotal < 2) return 0;
    return double(std::clamp<qint64>(startPage, 0, bookTotal - 1)) / double(bookTotal);
}

ReaderChoice chooseReader(const Book& book, const StoredText& text, const StoredText& html,
    const QString& libraryDir, qint64 startPage, const std::optional<QString>& bundleDir,
    const std::function<bool(const QString&)>& pdfOpens)
{
    ReaderChoice choice;
    choice.title = book.title;
    choice.isArticle = book.format == BookFormat::article;
    choice.startPage = startPage;
    choice.bookTotal = std::max<qint64>(book.totalPages, 1);
    choice.bundleDir = bundleDir;
    // An EPUB without an unpacked folder is still shown from its text, but is flagged to be
    // imported again.
    choice.needsReimport = book.format == BookFormat::epub && !bundleDir;

    // Only a plain file name may name the copy; anything with a folder in it is not the library's.
    const bool plainName = book.fileName && !book.fileName->isEmpty()
        && !book.fileName->contains(QLatin1Char('/')) && *book.fileName != QLatin1String(".")
        && *book.fileName != QLatin1String("..");
    // A PDF gets the PDF reader only when its name is plain and pdfOpens accepts the file.
    // Otherwise it falls through and is shown as plain text.
    if (book.format == BookFormat::pdf && plainName) {
        const QString path = QDir(libraryDir).filePath(*book.fileName);
        if (pdfOpens && pdfOpens(path)) {
            choice.kind = ReaderKind::pdf;
            choice.pdfPath = path;
            return choice;
        }
    }
    if (choice.isArticle && book.sourceURL) {
        const QUrl url(*book.sourceURL, QUrl::StrictMode);
        // StrictMode rejects malformed input, and the host check rules out relative and host-less
        // URLs. An article that fails these checks is read as a book.
        if (url.isValid() && !url.isRelative() && !url.host().isEmpty()) {
            choice.kind = ReaderKind::article;
            choice.articleURL = url;
            // Shown instead when the page cannot be reached.
            choice.plainText = text;
            choice.htmlBody = html;
            return choice;
        }
    }
    // Only a DOCX keeps its stored HTML. EPUBs, text books, unopened PDFs and articles without a
    // usable URL leave htmlBody empty.
    if (book.format == BookFormat::docx) choice.htmlBody = html;
    choice.plainText = text;
    return choice;
}

QString percentText(double fraction)
{
    return QStringLiteral("%1%").arg(wholePercent(fraction));
}

QList<SessionStat> stats(qint64 streak, double fraction, double totalSeconds)
{
    return {
        { QStringLiteral("flame.fill"), QStringLiteral("Streak"), ReadingProgress::formatDayCount(streak) },
        { QStringLiteral("book.fill"), QStringLiteral("Progress"), percentText(fraction) },
        { QStringLiteral("clock.fill"), QStringLiteral("Time"),
            ReadingProgress::formatCompactTime(totalSeconds) },
    };
}

QString goalLine(const QString& goalTitle, const QString& counter)
{
    return goalTitle + QStringLiteral(" \u00B7 ") + counter;
}

QString goalCompleteSubtitle(const ReadingGoal& goal)
{
    return goal.kind() == ReadingGoal::Kind::pages
        ? QStringLiteral("Section finished \u2014 keep going or wrap up.")
        : QStringLiteral("Time's up \u2014 keep going or wrap up.");
}

qreal cardMaxWidth(bool isArticle)
{
    return isArticle ? 1152 : 720;
}

QString doneHint(const ReadingGoal& goal)
{
    if (goal.kind() == ReadingGoal::Kind::pages)
        return QStringLiteral("Keep reading \u2014 Done unlocks at the end of this section.");
    return QStringLiteral("Keep reading \u2014 Done unlocks after %1 %2.")
        .arg(goal.amount())
        .arg(goal.amount() == 1 ? QStringLiteral("minute") : QStringLiteral("minutes"));
}

QString textTag(double scale)
{
    return QStringLiteral("Text %1%").arg(wholePercent(scale));
}

double nextTextScale(double scale)
{
    // Each step adds 15 whole percent: 1.0 goes to 1.15, then 1.3, then back to 1.0. An in-between
    // scale such as 1.07 goes to 1.22. NaN and anything at or above 1.3 reset to 1.0.
    if (!std::isfinite(scale) || scale >= 1.3) return 1.0;
    return double(wholePercent(scale) + 15) / 100.0;
}

int nextAppearance(int appearance)
{
    // A stored number out of range steps on from the system look.
    return ((appearance % 3 + 3) % 3 + 1) % 3;
}

QList<QList<RailItem>> railGroups(const RailState& state, const QList<RailItem>& listenGroup)
{
    QList<QList<RailItem>> groups;
    if (!listenGroup.isEmpty()) groups.append(listenGroup);

    // Postpone is blocked once the phase is done or either postpone has been used. Its reason text
    // is always attached, but shows only when the item is disabled.
    const bool postponeBlocked
        = state.phase == BlockerPhase::done || state.sessionPostponeUsed || state.schedulePostponeUsed;
    groups.append(
        { RailItem { QStringLiteral("postpone"), QStringLiteral("clock"), QStringLiteral("Postpone"),
            postponeBlocked, QStringLiteral("Already postponed today \u2014 time to read."), {} } });

    // With fewer than two switchable books, including zero, Switch book is disabled.
    const bool oneBook = state.switchableBooks < 2;
    groups.append({
        RailItem { QStringLiteral("next"), QStringLiteral("calendar"), QStringLiteral("Next time\u2026"),
            false, std::nullopt, {} },
        RailItem { QStringLiteral("switch"), QStringLiteral("books.vertical"), QStringLiteral("Switch book"),
            oneBook, QStringLiteral("Only one unfinished book."), {} },
    });

    QList<RailItem> look;
    // In the PDF view the look group holds only the appearance item.
    if (!state.showsPdfView)
        look.append(RailItem { QStringLiteral("text"), QStringLiteral("textformat.size"),
            textTag(state.textScale), false, std::nullopt, {} });
    // Any appearance other than 1 or 2, including out-of-range numbers, shows as the system look.
    const QString icon = state.appearance == 2 ? QStringLiteral("moon")
        : state.appearance == 1                ? QStringLiteral("sun.max")
                                               : QStringLiteral("circle.lefthalf.filled");
    const QString tag = state.appearance == 2 ? QStringLiteral("Dark mode")
        : state.appearance == 1               ? QStringLiteral("Light mode")
                                              : QStringLiteral("System look");
    look.append(RailItem { QStringLiteral("appearance"), icon, tag, false, std::nullopt, {} });
    groups.append(look);

    // Done is disabled until doneEnabled is set. Its hint depends on whether the goal counts pages
    // or minutes.
    groups.append({ RailItem { QStringLiteral("done"), QStringLiteral("checkmark.circle"),
        QStringLiteral("Done Reading"), !state.doneEnabled, doneHint(state.goal), {} } });
    return groups;
}

} // namespace SessionHostModel
