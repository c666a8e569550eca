#pragma once
// The session reader for EPUB, DOCX and plain-text books: the book's reader document (or its HTML
// text) in a web view that can reach nothing outside the book folder, restored once to the start
// fraction, following the text scale without reloading, and reporting pages as the reader
// scrolls. The document is built off the GUI thread and shown when it is ready.
#include "core/model/StoredText.h"
#include "core/reader/ReaderHTML.h"
#include "features/session/ReadingPlace.h"

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ChapterSource;
class PageText;
class ProgressChannel;
class QWebEnginePage;
class QWebEngineView;
class QTimer;

class ReaderWebView : public QWidget {
    Q_OBJECT
public:
    // The page in view, the page count, the page the move came from when it brought the pages
    // between into view (a move of up to about a screen), else the page in view, and the first page
    // the view does not show wholly.
    using Progress = std::function<void(qint64 page, qint64 pageCount, qint64 from, qint64 end)>;

    // The texts are read back off the GUI thread, where the document is built.
    struct Inputs {
        StoredText htmlBody;
        double scale = 1.0;
        qint64 totalPages = 1;
        double startFraction = 0;
        // The unpacked EPUB folder; absent for DOCX and plain-text books.
        std::optional<QUrl> bundleDir;
        // Shown as paragraphs instead of a blank `htmlBody`.
        StoredText plainText;
        // The book's title, which names the page for assistive technology.
        QString title = {};
    };

    ReaderWebView(const QString& htmlBody, double scale, qint64 totalPages, double startFraction,
        const std::optional<QUrl>& bundleDir, Progress onProgress, QWidget* parent = nullptr);
    ReaderWebView(Inputs inputs, Progress onProgress, QWidget* parent = nullptr);
    ~ReaderWebView() override;

    Progress onProgress;
    // The reader has shown the end of the book: scrolled to it, or all of it fits in view.
    std::function<void()> onEnd;

    const Inputs& inputs() const { return m_inputs; }
    // Brings the reader up to date with new inputs: a new scale resizes the text in place, new
    // other inputs make a new load decision.
    void setInputs(Inputs inputs);
    void setScale(double scale);

    // The inputs key of a load decision.
    static QString inputsKey(const Inputs& inputs);
    // The inputs with the view's clamps applied.
    static Inputs clamped(Inputs inputs);

    QWebEngineView* webView() const { return m_view; }
    // What begins the screen; none until the bookmark's place is restored.
    void screenStart(std::function<void(std::optional<ScreenStart>)> answer);

    // The reader document for a load decision: the book's combined document, written to
    // "combined.html" in its folder, or the HTML text when the book has none.
    struct Document {
        QByteArray text;
        // The text as the reader's scheme serves it, made beside it off the GUI thread.
        QByteArray served;
        bool fromBook = false;
        double scale = 1.0;
        // The attribute that carries the chapters' places in the document; none without.
        QString positionAttribute;
        // The book's chapters, of which the served text holds those around the start fraction and
        // placeholders for the others, filled in once it is shown.
        std::shared_ptr<const QList<ReaderHTML::BookChapter>> chapters;
    };
    // The HTML text is made from `inputs` only when the book's own document cannot be had.
    static Document makeDocument(const Inputs& inputs);
    // makeDocument() on a worker thread; load decisions with the same inputs made while one is
    // running (one per display) share it.
    static QFuture<Document> buildDocument(const Inputs& inputs);

protected:
    void changeEvent(QEvent* event) override;

private:
    class Page;

    // Tells the page the light or dark look of the reader's palette, which the session screen
    // sets from the appearance setting.
    void applyColorScheme();
    void load();
    void showDocument(const Document& document);
    void loadFinished(bool ok);
    // Whether the start fraction is still to be restored; the page's reports wait for it.
    bool restoring() const;
    // Restores the start fraction once its place is there, while the document arrives or after.
    void tryRestore();
    void report(double fraction);
    bool acceptLink(const QUrl& url);
    // The page's process ended: the document is shown again, at the place last reported.
    void rendererGone(int exitCode);

    Inputs m_inputs;
    QWebEngineView* m_view = nullptr;
    Page* m_page = nullptr;
    ProgressChannel* m_channel = nullptr;
    ChapterSource* m_chapterSource = nullptr;
    PageText* m_text = nullptr;
    QUrl m_documentURL;
    // The coordinator's state: the view's idea of what the page shows.
    double m_scale = 1.0;
    bool m_didRestoreScroll = false;
    std::optional<QByteArray> m_loaded;
    QString m_inputsKey;
    quint64 m_decision = 0;
    std::optional<bool> m_dark;
    QString m_positionAttribute;
    // Tries the restore until it lands.
    QTimer* m_restoreTimer = nullptr;
    bool m_restorePending = false;
    bool m_documentLoaded = false;
    int m_restoreTries = 0;
    // The text scale the shown document was written with.
    double m_documentScale = 1.0;
    ReadingPlace m_place;
    // The next report is of a place the reader did not read its way to: a new document restored to
    // its start.
    bool m_landing = false;
    // The share of the book last reported, and how often the page's process has been replaced.
    std::optional<double> m_shownFraction;
    int m_rendererRestarts = 0;
};
