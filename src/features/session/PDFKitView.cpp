#include "features/session/PDFKitView.h"

#include <QEvent>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QTimer>
#include <QVBoxLayout>

PDFKitView::PDFKitView(QPdfDocument* document, qint64 startPageIndex, Progress onProgress, QWidget* parent)
    : QWidget(parent)
    , onProgress(std::move(onProgress))
    , m_document(document)
    , m_startPageIndex(std::max<qint64>(0, startPageIndex))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    makeView(true);
}

PDFKitView::~PDFKitView() = default;

void PDFKitView::setDocument(QPdfDocument* document, qint64 startPageIndex)
{
    m_startPageIndex = std::max<qint64>(0, startPageIndex);
    if (document == m_document) return;
    m_document = document;
    makeView(false);
}

int PDFKitView::currentPage() const
{
    return m_view && m_document && m_document->pageCount() > 0 ? m_view->pageNavigator()->currentPage() : -1;
}

void PDFKitView::makeView(bool reportStart)
{
    // A fresh view per document: nothing of the last document's layout or position carries over.
    delete m_view;
    m_view = new QPdfView(this);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    // A wider gap between pages is a position on no page, which the view reads as page 0.
    m_view->setPageSpacing(0);
    m_view->setDocument(m_document);
    m_view->installEventFilter(this);
    connect(m_view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, [this] {
        if (!m_quiet) report();
    });
    layout()->addWidget(m_view);
    setFocusProxy(m_view);
    m_jumpPending = true;
    m_reportStart = reportStart;
}

bool PDFKitView::eventFilter(QObject* watched, QEvent* event)
{
    // The start jump needs the view's first real size, or fitting to the width places it wrong.
    if (watched == m_view && m_jumpPending
        && (event->type() == QEvent::Resize || event->type() == QEvent::Show) && m_view->isVisible()
        && !m_view->viewport()->size().isEmpty()) {
        m_jumpPending = false;
        QTimer::singleShot(0, m_view, [this] { jumpToStart(); });
    }
    return QWidget::eventFilter(watched, event);
}

void PDFKitView::jumpToStart()
{
    const int count = m_document ? m_document->pageCount() : 0;
    if (count > 0) {
        const int start = int(std::min<qint64>(count - 1, m_startPageIndex));
        m_quiet = true;
        m_view->pageNavigator()->jump(start, QPointF(), m_view->pageNavigator()->currentZoom());
        m_quiet = false;
    }
    if (m_reportStart) report();
}

void PDFKitView::report()
{
    const int page = currentPage();
    if (page >= 0 && onProgress) onProgress(page, m_document->pageCount());
}
