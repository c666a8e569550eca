#pragma once
// The session reader for PDF books: the document as one continuous column of pages fitted to the
// width, opened at the session's first page, reporting the page in view whenever it changes.
#include "features/session/ReadingPlace.h"

#include <QPdfDocument>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPdfView;
class QTimer;

class PdfReaderView : public QWidget {
    Q_OBJECT
public:
    // The visible break between pages.
    static constexpr int pageGap = 12;

    // The page in view, the page count, the page the move came from when it brought the pages
    // between into view (a move of up to about a screen), else the page in view, and the first page
    // the view does not show wholly.
    using Progress = std::function<void(qint64 page, qint64 pageCount, qint64 from, qint64 end)>;

    // The document is not owned; the owner keeps it alive while the view shows it.
    PdfReaderView(
        QPdfDocument* document, qint64 startPageIndex, Progress onProgress, QWidget* parent = nullptr);
    ~PdfReaderView() override;

    Progress onProgress;
    // The reader has shown the end of the book: scrolled to it, or all of it fits in view.
    std::function<void()> onEnd;

    QPdfDocument* document() const { return m_document; }
    qint64 startPageIndex() const { return m_startPageIndex; }
    // A different document gets a new view at the start page, without a report of its own; the
    // same document leaves the reader where it is.
    void setDocument(QPdfDocument* document, qint64 startPageIndex);

    QPdfView* pdfView() const { return m_view; }
    // The page in view, or -1 without one.
    int currentPage() const;
    // What begins the screen, read from the pages' text; none without a document to show.
    std::optional<ScreenStart> screenStart() const;
    // The text of the page in view, as assistive technology reads it; empty without one.
    QString textInView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeView(bool reportStart);
    void jumpToStart();
    // `resting`: a drag of the thumb has rested, and what it came to counts.
    void report(bool resting = false);
    bool probeInGapBelowFirstPage() const;
    // The first page the view does not show wholly: the one its bottom edge is in, or below the
    // gap it is in; the page count once it can go no further.
    qint64 viewEndPage() const;
    // The height a page takes in the view, fitted to its width.
    int pageHeight(int page) const;

    QPointer<QPdfDocument> m_document;
    qint64 m_startPageIndex = 0;
    QPdfView* m_view = nullptr;
    // The start jump waits for the view's first real size.
    bool m_jumpPending = false;
    bool m_reportStart = false;
    // Page changes of the start jump itself are not reported.
    bool m_quiet = false;
    // Takes the view's move since the last one noted: whether it went further than about a screen.
    void noteMove(bool resting = false);

    ReadingPlace m_place;
    // The scroll position last noted.
    int m_barValue = 0;
    // A move since the last report went further than about a screen, or was none the reader made
    // (a new view landing at its start).
    bool m_beyondScreen = true;
    // Runs out when a drag of the thumb has rested long enough to read what it shows.
    QTimer* m_dragRest = nullptr;
};
