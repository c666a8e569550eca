#pragma once
// The text of each page of a PDF, read through a small page-source interface so that the page
// rules can be tested without files. QtPDFPages reads a file with Qt Pdf.
#include <QFuture>
#include <QImage>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class QPdfDocument;

// The text of one page.
struct PDFPageText {
    QString fullText;

    // Its words, as PlainText counts them.
    qint64 wordCount() const;
    bool operator==(const PDFPageText&) const = default;
};

class PDFPageSource {
public:
    virtual ~PDFPageSource() = default;
    virtual int pageCount() const = 0;
    // None when there is no such page or it gives no text.
    virtual std::optional<QString> pageText(int index) const = 0;
};

// A PDF file opened with Qt Pdf.
class QtPDFPages : public PDFPageSource {
public:
    // None when the file does not open as a PDF.
    static std::unique_ptr<QtPDFPages> open(const QString& filePath);
    ~QtPDFPages() override;

    int pageCount() const override;
    std::optional<QString> pageText(int index) const override;
    // The first page fitted into box (keeping its proportions), or a null image.
    QImage firstPageImage(QSize box) const;

private:
    explicit QtPDFPages(std::unique_ptr<QPdfDocument> document);
    std::unique_ptr<QPdfDocument> m_document;
};

namespace PDFTextExtractor {

// Exactly one entry per page, in page order, with the text as the source gives it.
QList<PDFPageText> pageTexts(const PDFPageSource& document);

// What the import keeps of a PDF, read on a worker thread.
struct PDFReading {
    QList<PDFPageText> pages;
    QImage firstPage; // null when it could not be rendered
};
// Opens the file and reads it on a worker thread; none when it does not open as a PDF. Raising
// `stop` ends the reading of pages early.
QFuture<std::optional<PDFReading>> readInBackground(
    const QString& filePath, QSize coverBox, std::shared_ptr<const std::atomic<bool>> stop = {});

} // namespace PDFTextExtractor
