#include "core/documents/DOCXParser.h"

#include "core/documents/PlainText.h"
#include "core/documents/XmlReading.h"
#include "core/reader/ReaderHTML.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString titleFromFileName(const QString& filePath)
{
    const QString name = QFileInfo(filePath).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// Collects the paragraphs of a document.xml from its bytes as they arrive, so that the XML is never
// held whole: only the text of the paragraphs is kept.
class ParagraphCollector {
public:
    ParagraphCollector() { m_reader.setNamespaceProcessing(true); }

    // Reads what `bytes` completes; false once the document is too long. After the end of the
    // document, malformed XML or nesting past maxDepth, the rest is ignored.
    bool feed(QByteArrayView bytes);
    bool tooLong() const { return m_tooLong; }
    QList<DOCXBlock> takeBlocks() { return std::move(m_blocks); }

private:
    struct Paragraph {
        std::optional<QString> style;
        QString text;
    };
    void take();

    QXmlStreamReader m_reader;
    QList<DOCXBlock> m_blocks;
    // A paragraph inside another (a text box in a run) is a block of its own, and the outer
    // paragraph goes on collecting its own text after it.
    QList<Paragraph> m_open;
    qsizetype m_textLength = 0;
    // Bytes given since a token was last completed: what the reader holds for the one in progress.
    qsizetype m_unread = 0;
    int m_depth = 0;
    bool m_over = false;
    bool m_tooLong = false;
};

bool ParagraphCollector::feed(QByteArrayView bytes)
{
    if (m_over) return !m_tooLong;
    m_reader.addData(bytes.toByteArray());
    m_unread += bytes.size();
    while (XmlReading::readNext(m_reader)) {
        m_unread = 0;
        take();
        if (m_depth > DOCXParser::maxDepth || m_tooLong) {
            m_over = true;
            return !m_tooLong;
        }
    }
    if (m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        // The rest of a token is still to come; the reader holds all of it until then.
        m_tooLong = m_unread > DOCXParser::maxPieceBytes;
    } else {
        m_over = true;
    }
    m_over = m_over || m_tooLong;
    return !m_tooLong;
}

void ParagraphCollector::take()
{
    switch (m_reader.tokenType()) {
    case QXmlStreamReader::StartElement:
        ++m_depth;
        if (m_reader.name() == u"p") {
            m_open.append(Paragraph {});
        } else if (m_reader.name() == u"pStyle" && !m_open.isEmpty()) {
            std::optional<QString>& style = m_open.last().style;
            style.reset();
            for (const QString& name : { u"w:val"_qs, u"val"_qs }) {
                for (const QXmlStreamAttribute& a : m_reader.attributes()) {
                    if (a.qualifiedName() == name) {
                        style = a.value().toString();
                        break;
                    }
                }
                if (style) break;
            }
        }
        break;
    case QXmlStreamReader::Characters:
        if (!m_open.isEmpty() && !m_reader.isCDATA()) {
            m_textLength += m_reader.text().size();
            m_tooLong = m_textLength > DOCXParser::maxTextLength;
            if (!m_tooLong) m_open.last().text += m_reader.text();
        }
        break;
    case QXmlStreamReader::EndElement:
        --m_depth;
        if (m_reader.name() == u"p" && !m_open.isEmpty()) {
            const Paragraph paragraph = m_open.takeLast();
            const QString trimmed = paragraph.text.trimmed();
            if (!trimmed.isEmpty()) m_blocks.append(DOCXBlock { paragraph.style, trimmed });
        }
        break;
    default:
        break;
    }
}

} // namespace

namespace DOCXParser {

std::expected<QList<DOCXBlock>, DOCXError> collectParagraphs(QByteArrayView xml)
{
    ParagraphCollector collector;
    // In pieces, as an archive entry arrives.
    for (qsizetype at = 0; at < xml.size(); at += ZipArchive::chunkSize) {
        if (!collector.feed(xml.sliced(at, std::min(ZipArchive::chunkSize, xml.size() - at)))) break;
    }
    if (collector.tooLong()) return std::unexpected(DOCXError::tooLong);
    return collector.takeBlocks();
}

std::expected<DOCXDocument, Failure> parse(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(DOCXError::notDOCX);
    if (file.read(4) != QByteArrayView("PK\x03\x04", 4)) return std::unexpected(DOCXError::notDOCX);
    file.close();
    auto archive = ZipArchive::open(filePath);
    if (!archive) return std::unexpected(DOCXError::unreadableArchive);
    const auto entry = archive->find(u"word/document.xml"_qs);
    if (!entry) return std::unexpected(DOCXError::documentMissing);
    ParagraphCollector collector;
    // The XML is read as it inflates; a checksum that fails at the end still fails the import.
    auto read = archive->read(*entry, [&collector](QByteArrayView bytes) { return collector.feed(bytes); });
    if (collector.tooLong()) return std::unexpected(DOCXError::tooLong);
    if (!read) return std::unexpected(read.error());
    const QList<DOCXBlock> blocks = collector.takeBlocks();
    if (blocks.isEmpty()) return std::unexpected(DOCXError::noParagraphs);
    DOCXDocument document;
    document.title = titleFromFileName(filePath);
    QStringList texts;
    texts.reserve(blocks.size());
    for (const DOCXBlock& block : blocks)
        texts.append(block.text);
    document.text = texts.join(u"\n\n"_qs);
    document.wordCount = PlainText::wordCount(document.text);
    document.html = ReaderHTML::docxHTML(blocks);
    return document;
}

} // namespace DOCXParser
