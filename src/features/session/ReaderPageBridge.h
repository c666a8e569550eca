#pragma once
// The contract between the web readers and their pages: the "progress" channel a page reports
// its scroll fraction through, the scripts the application runs in the page, and the
// fraction-to-page arithmetic. Every script runs in the application's own script world, apart
// from the page's scripts, so a page can neither see the channel nor post reports.
#include "features/session/ReadingPlace.h"

#include <QAccessible>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QWebEnginePage;
class QWebEngineView;
class QWidget;
namespace ReaderHTML {
struct BookChapter;
}

namespace ReaderPageBridge {

// The shortest decimal text that reads back as the same double, independent of the locale.
QString decimal(double value);

// The script world all bridge scripts run in.
quint32 scriptWorld();

// `positionAttribute` names the attribute of the elements that hold the book's chapters and carry
// each chapter's share of the reader document (none for pages without such elements). A
// chapter's height is known only once it has arrived and been laid out, so where there are such
// elements the scripts measure the view's place in the book between the chapters around it.
QString progressScript(const QString& positionAttribute = {});
// Answers null while the document is arriving and the bookmark's chapter is not yet all there,
// and, unless `final`, while the place it scrolls to is still moving as the chapter is laid out.
QString restoreScrollScript(double startFraction, const QString& positionAttribute = {}, bool final = true);
QString fractionProbeScript(const QString& positionAttribute = {});
QString textSizeScript(const QString& fontSize, const QString& positionAttribute = {});
// Sets the page's colour scheme on its root element as soon as there is one, above the
// document's own "light dark", so the reader's colours follow the chosen appearance.
QString colorSchemeScript(bool dark);
// Runs `source` at the creation of every later document of `page`, in place of the script of that
// name before.
void setDocumentScript(QWebEnginePage* page, const QString& name, const QString& source);
// Asks `page` what begins its screen; `answer` comes once the page has run the script, with none
// while there is no place to tell.
void askScreenStart(QWebEnginePage* page, const QString& positionAttribute,
    std::function<void(std::optional<ScreenStart>)> answer);
// Calls `gone` with the exit code, for as long as `context` lives, whenever the process drawing
// `page` ends other than normally: nothing is drawn without it.
void whenProcessFails(QWebEnginePage* page, QObject* context, std::function<void(int exitCode)> gone);
// The jump to a chapter's marker or to a fragment after it, with its arguments JSON-encoded.
QString spineJumpScript(const QString& spine, const QString& fragment);

// The number a script result or message body carries: int and double count, anything else
// (text, booleans, null) does not.
std::optional<double> number(const QVariant& value);
// 0-based page of a fraction (kept within 0 to 1, not a number counting as 0) of `pageCount`
// pages (at least 1).
qint64 page(double fraction, qint64 pageCount);
// The first page a view at `fraction` whose far edge is at `end` does not show wholly: the page its
// edge is in, from the view's own page to the last; every page once the view is at the end.
qint64 endPage(double fraction, std::optional<double> end, qint64 pageCount);

} // namespace ReaderPageBridge

// The "progress" message handler as the page sees it through the web channel.
class ProgressChannel : public QObject {
    Q_OBJECT
public:
    explicit ProgressChannel(QObject* parent = nullptr);

    // Receives each fraction; only numbers get here.
    std::function<void(double fraction)> onFraction;
    // Whether the view got to the fraction that arrives next by a move of more than about a screen
    // (a link followed, Home or End, a long drag), or by none the reader made: the page says "jump"
    // or "read" before each fraction.
    bool beyondScreen = true;
    // The share at the view's far edge for the fraction that arrives next, which the page sends
    // before it; none when it did not.
    std::optional<double> viewEnd;

    // Registers the channel under "progress" on `page` and adds the progress script, injected at
    // document creation into the main frame of every document the page loads, so reports start
    // while a long document is still arriving.
    void install(QWebEnginePage* page, const QString& positionAttribute = {});
    // The progress script for documents whose chapter markers carry this attribute.
    void setPositionAttribute(QWebEnginePage* page, const QString& positionAttribute);

public slots:
    void postMessage(const QVariant& body);
};

// Hands the page, under "chapters" on its web channel, the content of the book's chapters that
// its document holds placeholders for.
class ChapterSource : public QObject {
    Q_OBJECT
public:
    explicit ChapterSource(QObject* parent = nullptr);

    // After ProgressChannel::install(), which gives the page its channel.
    void install(QWebEnginePage* page);
    std::shared_ptr<const QList<ReaderHTML::BookChapter>> chapters;

    // The chapter's content after its marker; empty for anything but a whole number that is an
    // index inside the book. Whatever the page sends arrives as it was sent, never rounded.
    Q_INVOKABLE QString content(const QVariant& index) const;
};

// The text around a web reader's view, as its page offers it under "text" on its web channel, and
// what assistive technology reads of the reader: a document named by the book's title whose text
// is that text, its caret where the view's first line begins, read by the lines the page shows.
// Setting the caret, or showing a part of the text, brings that line to the view's start.
class PageText : public QObject, public QAccessible::ActivationObserver {
    Q_OBJECT
    // Whether the page is to offer its text: only while assistive technology is there.
    Q_PROPERTY(bool wanted READ wanted NOTIFY wantedChanged)
public:
    // `reader` is the widget that reads as the document, `view` the web view inside it.
    PageText(QWidget* reader, QWebEngineView* view);
    ~PageText() override;

    // After ProgressChannel::install(), which gives the page its channel.
    void install(QWebEnginePage* page);

    bool wanted() const { return m_wanted; }
    // The name of the document.
    QString title;
    // Whether the reader shows this page; one that does not (another reader stands in) has no text.
    bool offered = true;

    QString text() const { return offered ? m_text : QString(); }
    int caret() const { return offered ? m_caret : 0; }
    QList<int> lineStarts() const { return offered ? m_lineStarts : QList<int>(); }
    // The box of the line holding the character at `offset` on screen; none without one.
    QRect lineRect(int offset) const;
    // The offset where the line at `point` on screen begins; -1 where none is.
    int offsetAt(const QPoint& point) const;
    // Brings the line of the character at `offset` to the view's start.
    void readFrom(int offset) { emit readRequested(offset); }

    void accessibilityActiveChanged(bool active) override;
    // Assistive technology reads the document, whether or not it has said it is there.
    void want();

    // What the page offers: its text, the caret and, for each line, where it begins and its box in
    // the view (five numbers a line).
    Q_INVOKABLE void show(const QVariantMap& offer);

signals:
    void wantedChanged();
    void readRequested(int offset);

private:
    QWidget* m_reader;
    QWebEngineView* m_view;
    bool m_wanted = false;
    QString m_text;
    int m_caret = 0;
    QList<int> m_lineStarts;
    QList<QRect> m_lineBoxes;
};
