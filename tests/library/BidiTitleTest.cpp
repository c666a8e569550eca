#include "FakeLibrary.h"
#include "core/BidiText.h"
#include "core/model/LibraryImportError.h"
#include "features/library/MainView.h"
#include "features/library/PickedFiles.h"

#include <QApplication>
#include <QGlyphRun>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

// Where each character of `text` is drawn, left to right, in a left-to-right paragraph; none for
// characters that draw nothing.
QList<std::optional<qreal>> drawnAt(const QString& text)
{
    QTextLayout layout(text, QApplication::font());
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    QList<std::optional<qreal>> at;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QList<QGlyphRun> runs = layout.glyphRuns(int(i), 1);
        if (text[i].category() == QChar::Other_Format || runs.isEmpty() || runs[0].positions().isEmpty())
            at.append(std::nullopt);
        else
            at.append(runs[0].positions().first().x());
    }
    return at;
}

// `sentence` holds `title` isolated: the sentence's own characters are drawn in their order, and
// the title's all lie between the characters just before and after it.
void expectTitleKeptInItsPlace(const QString& sentence, const QString& title)
{
    SCOPED_TRACE(sentence.toStdString());
    const QString inserted = BidiText::isolated(title);
    const qsizetype start = sentence.indexOf(inserted);
    ASSERT_GE(start, 0) << "the title is not isolated";
    const qsizetype end = start + inserted.size();
    const QList<std::optional<qreal>> at = drawnAt(sentence);
    std::optional<qreal> before;
    std::optional<qreal> after;
    std::optional<qreal> last;
    for (qsizetype i = 0; i < sentence.size(); ++i) {
        if (i >= start && i < end) continue;
        if (!at[i]) continue;
        // A ligature ("fi") draws two characters as one.
        EXPECT_TRUE(!last || *at[i] >= *last)
            << "\"" << sentence[i].toLatin1() << "\" at " << i << " is drawn out of order";
        last = at[i];
        if (i < start) before = at[i];
        if (i >= end && !after) after = at[i];
    }
    for (qsizetype i = start; i < end; ++i) {
        if (!at[i]) continue;
        if (before) {
            EXPECT_GT(*at[i], *before) << "title character " << i - start << " before the sentence's";
        }
        if (after) {
            EXPECT_LT(*at[i], *after) << "title character " << i - start << " after the sentence's";
        }
    }
}

// Titles that set directions of their own, closed or left open.
const struct {
    const char* what;
    QString title;
} titles[] = {
    { "plain", QStringLiteral("Walden") },
    { "right-to-left words", QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD 2") },
    { "an override left open", QStringLiteral("\u202Eevil override title") },
    { "an embedding left open", QStringLiteral("\u202Bembedded \u05D0 title") },
    { "an isolate left open", QStringLiteral("\u2067open \u05D0 isolate") },
    { "a stray closing isolate", QStringLiteral("\u2069\u202Ecloses early") },
    { "a stray pop", QStringLiteral("ab\u202C\u202Ecd") },
    { "a line break", QStringLiteral("one\n\u202Etwo") },
};

TEST(BidiTitles, ATitleCannotReorderTheSentenceAroundIt)
{
    FakeLibrary library;
    MainView view(library);
    for (const auto& [what, title] : titles) {
        SCOPED_TRACE(what);
        const Book started = FakeLibrary::book(title, 10, 2);
        library.list = { started };
        view.requestRemoval(started.id);
        for (const QString& sentence : { view.removalTitle(), LibraryImportError::duplicate(title).message(),
                 PickedFiles::progressText(3, 2, title),
                 PickedFiles::failureLine(title + QStringLiteral(".epub"), ImportError::readerFailure()) })
            expectTitleKeptInItsPlace(sentence, title);
        view.confirmRemoval();
    }
}

TEST(BidiTitles, TheIsolatedTitleIsTheTitleAsWritten)
{
    // The quoted title keeps every character of the title, inside one balanced isolate.
    EXPECT_EQ(BidiText::quoted(QStringLiteral("Walden")), QStringLiteral("\u201C\u2068Walden\u2069\u201D"));
    EXPECT_EQ(BidiText::isolated(QStringLiteral("\u2067a")), QStringLiteral("\u2068\u2067a\u2069\u2069"));
    EXPECT_EQ(BidiText::isolated(QStringLiteral("\u2066a\u2069b\u2069")),
        QStringLiteral("\u2068\u2066a\u2069b\u2069"));
    EXPECT_EQ(BidiText::isolated(QString()), QStringLiteral("\u2068\u2069"));
}

} // namespace
