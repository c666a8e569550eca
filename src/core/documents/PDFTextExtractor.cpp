/*
 * Reads a PDF's text page by page and renders its first page as a cover. QtPDFPages wraps a
 * QPdfDocument, and pageTexts takes it as a PDFPageSource. readInBackground runs the whole reading
 * on Qt's thread pool with the caller's stop flag installed, so pageTexts can end early.
 */
#include "core/documents/PDFTextExtractor.h"

#include "core/ReadingStop.h"
#include "core/documents/PlainText.h"

#include <QPainter>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QtConcurrent>

qint64 PDFPageText::wordCount() const
{
    return PlainText::wordCount(fullText);
}

QtPDFPages::QtPDFPages(std::unique_ptr<QPdfDocument> document)
    : m_document(std::move(document))
{
}

QtPDFPages::~QtPDFPages() = default;

std::unique_ptr<QtPDFPages> QtPDFPages::open(const QString& filePath)
{
    auto document = std::make_unique<QPdfDocument>();
    // A failed load yields null rather than an empty document.
    if (document->load(filePath) != QPdfDocument::Error::None) return nullptr;
    return std::unique_ptr<QtPDFPages>(new QtPDFPages(std::move(document)));
}

int QtPDFPages::pageCount() const
{
    return m_document->pageCount();
}

std::optional<QString> QtPDFPages::pageText(int index) const
{
    // Out-of-range pages and invalid selections give nullopt, which pageTexts turns into an empty
    // string so that each index keeps its place.
    if (index < 0 || index >= m_document->pageCount()) return std::nullopt;
    const QPdfSelection selection = m_document->getAllText(index);
    if (!selection.isValid()) return std::nullopt;
    return selection.text();
}

QImage QtPDFPages::firstPageImage(QSize box) const
{
    if (m_document->pageCount() < 1 || box.isEmpty()) return QImage();
    const QSizeF points = m_document->pagePointSize(0);
    if (points.isEmpty()) return QImage();
    // Fits the page to the box, keeping its shape: a 612x792-point page in a 300x300 box renders
    // at 232x300, and never below 1x1.
    const QSize size = points.scaled(QSizeF(box), Qt::KeepAspectRatio).toSize().expandedTo(QSize(1, 1));
    const QImage page = m_document->render(0, size);
    if (page.isNull()) return page;
    // Pages are rendered without a background; paper is white.
    QImage paper(page.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter(&paper).drawImage(0, 0, page);
    return paper;
}

namespace PDFTextExtractor {

QList<PDFPageText> pageTexts(const PDFPageSource& document)
{
    const int count = document.pageCount();
    QList<PDFPageText> pages;
    if (count <= 0) return pages;
    pages.reserve(count);
    // A stop request ends the loop early, so the list may be shorter than count.
    for (int i = 0; i < count && !ReadingStop::requested(); ++i)
        pages.append(PDFPageText { document.pageText(i).value_or(QString()) });
    return pages;
}

QFuture<std::optional<PDFReading>> readInBackground(
    const QString& filePath, QSize coverBox, std::shared_ptr<const std::atomic<bool>> stop)
{
    return QtConcurrent::run([filePath, coverBox, stop]() -> std::optional<PDFReading> {
        // The captured shared_ptr keeps the stop flag alive while the task runs, even after the
        // caller drops its own reference.
        const ReadingStop::Scope reading(stop.get());
        const auto document = QtPDFPages::open(filePath);
        if (!document) return std::nullopt;
        // nullopt comes only from a file that will not load; a missing cover is a null image.
        return PDFReading { pageTexts(*document), document->firstPageImage(coverBox) };
    });
}

} // namespace PDFTextExtractor
