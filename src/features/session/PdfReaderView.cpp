#include "features/session/PdfReaderView.h"

#include "ui/AccessibleRoles.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The page in view to assistive technology: a document whose text is the text of that page, so
// that a screen reader reads it by line and whole, and follows it as the reader moves on.
class PdfPageAccessible final : public QAccessibleWidget, public AccessibleRoles::ReadOnlyText {
public:
    explicit PdfPageAccessible(QPdfView* view)
        : QAccessibleWidget(view, QAccessible::Document)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString wholeText() const override
    {
        const auto* reader = qobject_cast<const PdfReaderView*>(widget()->parentWidget());
        return reader ? reader->textInView() : QString();
    }
};

QAccessibleInterface* pdfPageAccessible(const QString&, QObject* object)
{
    if (auto* view = qobject_cast<QPdfView*>(object); view && qobject_cast<PdfReaderView*>(view->parent()))
        return new PdfPageAccessible(view);
    return nullptr;
}

} // namespace

PdfReaderView::PdfReaderView(
    QPdfDocument* document, qint64 startPageIndex, Progress onProgress, QWidget* parent)
    : QWidget(parent)
    , onProgress(std::move(onProgress))
    , m_document(document)
    , m_startPageIndex(std::max<qint64>(0, startPageIndex))
{
    [[maybe_unused]] static const bool accessible = [] {
        QAccessible::installFactory(pdfPageAccessible);
        return true;
    }();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    makeView(true);
}

QString PdfReaderView::textInView() const
{
    const int page = currentPage();
    return page >= 0 ? m_document->getAllText(page).text() : QString();
}

PdfReaderView::~PdfReaderView() = default;

void PdfReaderView::setDocument(QPdfDocument* document, qint64 startPageIndex)
{
    m_startPageIndex = std::max<qint64>(0, startPageIndex);
    if (document == m_document) return;
    m_document = document;
    makeView(false);
}

int PdfReaderView::currentPage() const
{
    return m_view && m_document && m_document->pageCount() > 0 ? m_view->pageNavigator()->currentPage() : -1;
}

void PdfReaderView::makeView(bool reportStart)
{
    // A fresh view per document: nothing of the last document's layout or position carries over.
    delete m_view;
    m_view = new QPdfView(this);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->setPageSpacing(pageGap);
    m_view->setDocument(m_document);
    m_view->installEventFilter(this);
    connect(m_view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, [this] {
        // A screen reader reading the page in view reads the new one. (Only one that listens:
        // the page's text is read for it.)
        if (QAccessible::isActive()) {
            QAccessibleTextUpdateEvent changed(m_view, 0, {}, textInView());
            QAccessible::updateAccessibility(&changed);
        }
        if (!m_quiet) report();
    });
    // The end of the last page is in view once the view can scroll no further, or need not; not
    // before the view has its real size and the start page, when its range means nothing yet.
    const auto atEnd = [this] {
        const QScrollBar* bar = m_view->verticalScrollBar();
        if (m_jumpPending || !m_view->isVisible() || !m_document || m_document->pageCount() <= 0) return;
        if (bar->value() >= bar->maximum() && onEnd) onEnd();
    };
    m_dragRest = new QTimer(m_view);
    m_dragRest->setSingleShot(true);
    m_dragRest->setInterval(1000);
    connect(m_dragRest, &QTimer::timeout, this, [this] {
        if (m_view->verticalScrollBar()->isSliderDown()) report(true);
    });
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, atEnd] {
        noteMove();
        // A hand that rests in a drag reads what it came to.
        if (m_view->verticalScrollBar()->isSliderDown()) m_dragRest->start();
        atEnd();
    });
    connect(m_view->verticalScrollBar(), &QScrollBar::rangeChanged, this, atEnd);
    // A drag of the thumb is one move, from where it was taken, or last rested, to where it is let go.
    connect(m_view->verticalScrollBar(), &QScrollBar::sliderReleased, this, [this] { report(); });
    layout()->addWidget(m_view);
    setFocusProxy(m_view);
    m_jumpPending = true;
    m_reportStart = reportStart;
    m_barValue = m_view->verticalScrollBar()->value();
    m_beyondScreen = true;
}

bool PdfReaderView::eventFilter(QObject* watched, QEvent* event)
{
    // Home and End go to the document's start and end, as in every reader; the view itself
    // leaves them unhandled.
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = !(key->modifiers() & ~(Qt::KeypadModifier | Qt::ControlModifier));
        if (plain && (key->key() == Qt::Key_Home || key->key() == Qt::Key_End)) {
            m_view->verticalScrollBar()->triggerAction(key->key() == Qt::Key_Home
                    ? QAbstractSlider::SliderToMinimum
                    : QAbstractSlider::SliderToMaximum);
            return true;
        }
    }
    // The start jump needs the view's first real size, or fitting to the width places it wrong.
    if (watched == m_view && m_jumpPending
        && (event->type() == QEvent::Resize || event->type() == QEvent::Show) && m_view->isVisible()
        && !m_view->viewport()->size().isEmpty()) {
        m_jumpPending = false;
        QTimer::singleShot(0, m_view, [this] { jumpToStart(); });
    }
    return QWidget::eventFilter(watched, event);
}

void PdfReaderView::jumpToStart()
{
    const int count = m_document ? m_document->pageCount() : 0;
    if (count > 0) {
        const int start = int(std::min<qint64>(count - 1, m_startPageIndex));
        m_quiet = true;
        m_view->pageNavigator()->jump(start, QPointF(), m_view->pageNavigator()->currentZoom());
        m_quiet = false;
        noteMove();
        m_beyondScreen = true;
    }
    if (m_reportStart) report();
}

int PdfReaderView::pageHeight(int page) const
{
    // The layout is the view's own: pages fitted to the width inside the document margins.
    const QSizeF points = m_document->pagePointSize(page);
    const QMargins margins = m_view->documentMargins();
    const QSize pixels = (points * (QGuiApplication::primaryScreen()->logicalDotsPerInch() / 72.0)).toSize();
    if (pixels.width() <= 0) return 0;
    const qreal factor
        = qreal(m_view->viewport()->width() - margins.left() - margins.right()) / qreal(pixels.width());
    return (QSizeF(pixels) * factor).toSize().height();
}

bool PdfReaderView::probeInGapBelowFirstPage() const
{
    // The view takes the page under a line 40 % down the viewport as the current one; with that line
    // in a gap between pages it answers page 0. Page 0 is only real where the line still meets it.
    const int firstPageBottom = m_view->documentMargins().top() + pageHeight(0);
    const int line = m_view->verticalScrollBar()->value() + int(m_view->viewport()->height() * 0.4);
    return line > firstPageBottom;
}

std::optional<ScreenStart> PdfReaderView::screenStart() const
{
    const int count = m_document ? m_document->pageCount() : 0;
    if (!m_view || count <= 0 || m_jumpPending) return std::nullopt;
    const int top = m_view->verticalScrollBar()->value();
    // The page the view's top edge is on, or the one below the gap it is in, and how far down it.
    int page = 0;
    int pageTop = m_view->documentMargins().top();
    for (; page + 1 < count && pageTop + pageHeight(page) + pageGap <= top; ++page)
        pageTop += pageHeight(page) + pageGap;
    const int height = std::max(1, pageHeight(page));
    const double down = std::clamp(double(top - pageTop) / height, 0.0, 1.0);
    ScreenStart start { std::min(1.0, (page + down) / count), {} };
    // From the first character whose line lies wholly below the edge: lines follow one another
    // down a page, so those are the last characters of its text.
    const double edge = down * m_document->pagePointSize(page).height();
    for (int p = page; p < count && start.text.size() < ScreenStart::textLength; ++p) {
        const QString text = m_document->getAllText(p).text();
        int low = 0;
        int high = p == page ? int(text.size()) : 0;
        while (low < high) {
            const int middle = (low + high) / 2;
            // The next letter or digit stands in for the rest: line breaks and spaces may have no
            // box, and a stop's box lies lower than its line's letters.
            QRectF box;
            for (int at = middle; at < text.size() && box.isEmpty(); ++at)
                if (text[at].isLetterOrNumber())
                    box = m_document->getSelectionAtIndex(p, at, 1).boundingRectangle();
            if (!box.isEmpty() && box.top() >= edge - 0.5)
                high = middle;
            else
                low = middle + 1;
        }
        while (low < text.size() && !text[low].isLetterOrNumber())
            ++low;
        if (!start.text.isEmpty()) start.text += u' ';
        start.text += QStringView(text).mid(low);
    }
    start.text.truncate(ScreenStart::textLength);
    return start;
}

void PdfReaderView::report(bool resting)
{
    const int page = currentPage();
    // A gap reads as page 0; the page reported before it still holds.
    if (page == 0 && probeInGapBelowFirstPage()) return;
    if (page < 0) return;
    if (m_view->verticalScrollBar()->isSliderDown() && !resting) return;
    noteMove(resting);
    const qint64 from = m_place.moveTo(page, m_beyondScreen);
    m_beyondScreen = false;
    if (onProgress) onProgress(page, m_document->pageCount(), from, std::max<qint64>(page, viewEndPage()));
}

qint64 PdfReaderView::viewEndPage() const
{
    const QScrollBar* bar = m_view->verticalScrollBar();
    const int count = m_document->pageCount();
    if (bar->value() >= bar->maximum()) return count;
    const int bottom = bar->value() + m_view->viewport()->height();
    int pageTop = m_view->documentMargins().top();
    for (int page = 0; page < count; ++page) {
        const int pageBottom = pageTop + pageHeight(page);
        if (bottom < pageBottom) return page;
        pageTop = pageBottom + pageGap;
    }
    return count;
}

void PdfReaderView::noteMove(bool resting)
{
    const QScrollBar* bar = m_view->verticalScrollBar();
    const int value = bar->value();
    // A drag is judged once it rests or lets go, by how far it went from where the thumb was taken
    // or last rested.
    if (value == m_barValue || (bar->isSliderDown() && !resting)) return;
    // Up to about a screen (a line or page step, a track click, a drag a screen at a time) shows
    // what it passes; further (Home, End, a long drag) only where it lands.
    const qint64 screen = m_view->viewport()->height();
    if (std::abs(qint64(value) - m_barValue) > screen * 5 / 4) m_beyondScreen = true;
    m_barValue = value;
}
