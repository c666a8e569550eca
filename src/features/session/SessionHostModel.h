#pragma once
// The session screen's decisions as plain values: which reader a book gets and where it starts,
// the intro and goal texts, and the rail's items with their disabled reasons. The host widget
// only renders what these return.
#include "core/model/BlockerSession.h"
#include "core/model/Book.h"
#include "core/model/StoredText.h"
#include "core/reader/ReaderHTML.h"
#include "features/session/SessionIntroView.h"
#include "ui/HoverRail.h"

#include <QUrl>
#include <functional>
#include <optional>

namespace SessionHostModel {

enum class ReaderKind { pdf, article, book };

// What the reader card shows, fixed when the screen is made.
struct ReaderChoice {
    ReaderKind kind = ReaderKind::book;
    // The book's title, which names the reader's page.
    QString title;
    // The library file of a PDF that opens.
    QString pdfPath;
    // The live page of a saved article.
    QUrl articleURL;
    // What the book reader shows when it has no unpacked folder to build from (or cannot): the
    // stored HTML of a DOCX, else the plain text as paragraphs, made only then (see textBody()).
    // Kept as stored: a long book's text takes seconds to read back, which is done off the GUI
    // thread.
    StoredText htmlBody;
    StoredText plainText;
    std::optional<QString> bundleDir;
    bool isArticle = false;
    bool needsReimport = false;
    qint64 startPage = 0;
    // The book's page count, at least 1.
    qint64 bookTotal = 1;

    // Where the book reader opens: the start page's share of the book, 0 for a one-page book.
    double startFraction() const;
    // The HTML the book reader shows as text; for a long book this takes a while, so the reader
    // makes it off the GUI thread, and only when the book has no usable folder.
    QString textBody() const { return ReaderHTML::textBody(htmlBody.toString(), plainText.toString()); }
};

// `pdfOpens` tells whether a library file opens as a PDF; `bundleDir` is the book's unpacked
// EPUB folder, when it has a readable one.
ReaderChoice chooseReader(const Book& book, const StoredText& text, const StoredText& html,
    const QString& libraryDir, qint64 startPage, const std::optional<QString>& bundleDir,
    const std::function<bool(const QString&)>& pdfOpens);

// The nearest whole percent of a fraction (halves away from zero) and "%".
QString percentText(double fraction);
QList<SessionStat> stats(qint64 streak, double fraction, double totalSeconds);
QString goalLine(const QString& goalTitle, const QString& counter);
QString goalCompleteSubtitle(const ReadingGoal& goal);
qreal cardMaxWidth(bool isArticle);

// What the rail reflects; everything else about it is fixed.
struct RailState {
    BlockerPhase phase = BlockerPhase::blurring;
    ReadingGoal goal = ReadingGoal::defaultGoal();
    bool sessionPostponeUsed = false;
    bool schedulePostponeUsed = false;
    bool doneEnabled = false;
    qint64 switchableBooks = 0;
    // A PDF in the PDF view has no text size to change.
    bool showsPdfView = false;
    double textScale = 1.0;
    int appearance = 0;
};

// The rail's groups in order; items carry no actions (the host adds them by id). `listenGroup`
// comes first and is left out while empty.
QList<QList<RailItem>> railGroups(const RailState& state, const QList<RailItem>& listenGroup = {});
QString doneHint(const ReadingGoal& goal);
QString textTag(double scale);
// 1.0 → 1.15 → 1.3 → 1.0; a scale between the steps keeps its offset.
double nextTextScale(double scale);
// 0 → 1 → 2 → 0.
int nextAppearance(int appearance);

} // namespace SessionHostModel
