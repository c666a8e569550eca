#include "core/documents/ImageSniffer.h"
#include "core/documents/PDFTextExtractor.h"

#include "PdfFixtures.h"
#include "QtPrinters.h"
#include "ZipFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using fixtures::writePdf;

namespace {

class FakePages : public PDFPageSource {
public:
    explicit FakePages(QList<std::optional<QString>> pages)
        : m_pages(std::move(pages))
    {
    }
    int pageCount() const override { return int(m_pages.size()); }
    std::optional<QString> pageText(int index) const override
    {
        return index >= 0 && index < m_pages.size() ? m_pages[index] : std::nullopt;
    }

private:
    QList<std::optional<QString>> m_pages;
};

QString squashed(const QString& text)
{
    return text.simplified();
}

} // namespace

TEST(PDFTextExtractor, OneEntryPerPageInOrder)
{
    EXPECT_TRUE(PDFTextExtractor::pageTexts(FakePages({})).isEmpty());
    const QList<PDFPageText> pages
        = PDFTextExtractor::pageTexts(FakePages({ u" one two "_qs, std::nullopt, u""_qs, u"three"_qs }));
    EXPECT_EQ(
        pages, (QList<PDFPageText> { { u" one two "_qs }, { QString() }, { QString() }, { u"three"_qs } }));
}

TEST(PDFTextExtractor, WordCount)
{
    const std::pair<QString, qint64> cases[] = {
        { u" a\tb\nc "_qs, 3 },
        { QString(), 0 },
        { u"  \n \r\n "_qs, 0 },
        { u"a\u00a0b\u3000c"_qs, 3 },
        { u"cafe\u0301 ok"_qs, 2 },
        { u"a \u0301b"_qs, 2 },
        { u"\U0001F44D\U0001F3FD x"_qs, 2 },
    };
    for (const auto& [text, words] : cases)
        EXPECT_EQ(PDFPageText { text }.wordCount(), words) << text.toStdString();
}

TEST(PDFTextExtractor, ReadsFilesOffTheGuiThread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"book.pdf"_qs);
    writePdf(path, { u"First page words"_qs, QString(), u"Third page"_qs });
    auto future = PDFTextExtractor::readInBackground(path, QSize(144, 216));
    const std::optional<PDFTextExtractor::PDFReading> reading = future.result();
    ASSERT_TRUE(reading);
    ASSERT_EQ(reading->pages.size(), 3);
    EXPECT_EQ(squashed(reading->pages[0].fullText), u"First page words"_qs);
    EXPECT_EQ(reading->pages[1].wordCount(), 0); // a scanned-looking page has no text
    EXPECT_EQ(squashed(reading->pages[2].fullText), u"Third page"_qs);
    ASSERT_FALSE(reading->firstPage.isNull());
    EXPECT_LE(reading->firstPage.width(), 144);
    EXPECT_LE(reading->firstPage.height(), 216);
    EXPECT_TRUE(reading->firstPage.width() == 144 || reading->firstPage.height() == 216);
    EXPECT_EQ(reading->firstPage.pixelColor(0, 0), QColor(Qt::white)); // on paper, not transparent

    fixtures::writeFile(dir.filePath(u"fake.pdf"_qs), "%PDF-1.4 not really");
    EXPECT_FALSE(PDFTextExtractor::readInBackground(dir.filePath(u"fake.pdf"_qs), QSize(144, 216)).result());
    EXPECT_FALSE(QtPDFPages::open(dir.filePath(u"missing.pdf"_qs)));
}

TEST(ImageSniffer, Signatures)
{
    const std::pair<QByteArray, bool> cases[] = {
        { QByteArray("\xFF\xD8", 2), true },
        { QByteArray("\xFF", 1), false },
        { QByteArray("\x89PNG", 4), true },
        { QByteArray("\x89PN", 3), false },
        { "GIF", true },
        { "GIF89a...", true },
        { "RIFF\x01\x02\x03\x04WEBP", true },
        { "RIFF\x01\x02\x03\x04WAVE", false },
        { "RIFF\x01\x02\x03\x04WEB", false },
        { "<!DOCTYPE html><html>", false },
        { "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", false },
        { {}, false },
    };
    for (const auto& [bytes, image] : cases)
        EXPECT_EQ(ImageSniffer::isImage(bytes), image) << bytes.toHex().toStdString();

    const QByteArray buffer = QByteArray("xxxx") + QByteArray("\xFF\xD8", 2);
    EXPECT_TRUE(ImageSniffer::isImage(QByteArrayView(buffer).sliced(4)));
    EXPECT_FALSE(ImageSniffer::isImage(buffer));
}
