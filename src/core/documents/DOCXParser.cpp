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

// The length of the text once escaped for the reader HTML.
qsizetype escapedLength(QStringView text)
{
    qsizetype length = text.size();
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            length += 4;
            break;
        case u'<':
        case u'>':
            length += 3;
            break;
        case u'"':
            length += 5;
            break;
        default:
            break;
        }
    }
    return length;
}

// Collects the paragraphs of a document.xml from its bytes as they arrive, so that the XML is never
// held whole: only the text of the paragraphs is kept.
class ParagraphCollector {
public:
    explicit ParagraphCollector(const DOCXParser::Limits& limits)
        : m_limits(limits)
    {
        m_reader.setNamespaceProcessing(true);
    }

    // Reads what `bytes` completes; false once the document is refused. After the end of the
    // document or malformed XML, the rest is ignored.
    bool feed(QByteArrayView bytes);
    std::optional<DOCXError> refusal() const { return m_refusal; }
    QList<DOCXBlock> takeBlocks() { return std::move(m_blocks); }

private:
    struct Paragraph {
        std::optional<QString> style;
        QString text;
    };
    void take();
    void refuse(DOCXError error)
    {
        m_refusal = error;
        m_over = true;
    }

    DOCXParser::Limits m_limits;
    XmlReading::TagBounds m_bounds;
    QXmlStreamReader m_reader;
    QList<DOCXBlock> m_blocks;
    // A paragraph inside another (a text box in a run) is a block of its own, and the outer
    // paragraph goes on collecting its own text after it.
    QList<Paragraph> m_open;
    // What the text, the HTML and the blocks will take, in characters, as far as read.
    qsizetype m_output = 0;
    // Bytes given since a token was last completed: what the reader holds for the one in progress.
    qsizetype m_unread = 0;
    int m_depth = 0;
    // The namespace declarations of each open element, and of all of them.
    QList<qsizetype> m_declared;
    qsizetype m_namespaces = 0;
    bool m_over = false;
    std::optional<DOCXError> m_refusal;
};

bool ParagraphCollector::feed(QByteArrayView bytes)
{
    if (m_over) return !m_refusal;
    const qsizetype admitted = m_bounds.admit(bytes);
    m_reader.addData(bytes.first(admitted).toByteArray());
    m_unread += admitted;
    while (!m_over && XmlReading::readNext(m_reader)) {
        m_unread = 0;
        take();
    }
    if (m_over) return !m_refusal;
    if (m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        // The rest of a token is still to come; the reader holds all of it until then.
        if (m_unread > m_limits.maxPieceBytes)
            refuse(DOCXError::tooLong);
        else if (m_bounds.exceeded())
            refuse(m_bounds.internalSubset() ? DOCXError::documentTypeDefinition : DOCXError::tooComplex);
    } else {
        m_over = true;
    }
    return !m_refusal;
}

void ParagraphCollector::take()
{
    switch (m_reader.tokenType()) {
    case QXmlStreamReader::StartElement:
        // Past these the text that follows would be lost, and a book must not come in short.
        if (++m_depth > DOCXParser::maxDepth) return refuse(DOCXError::tooComplex);
        m_declared.append(m_reader.namespaceDeclarations().size());
        m_namespaces += m_declared.last();
        if (m_namespaces > XmlReading::maxNamespaces) return refuse(DOCXError::tooComplex);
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
            m_output += m_reader.text().size();
            if (m_output > m_limits.maxOutputLength) return refuse(DOCXError::tooLong);
            m_open.last().text += m_reader.text();
        }
        break;
    case QXmlStreamReader::EndElement:
        --m_depth;
        if (!m_declared.isEmpty()) m_namespaces -= m_declared.takeLast();
        if (m_reader.name() == u"p" && !m_open.isEmpty()) {
            const Paragraph paragraph = m_open.takeLast();
            const QString trimmed = paragraph.text.trimmed();
            if (trimmed.isEmpty()) break;
            // The text was counted as it came; its HTML and the paragraph's share come now.
            m_output += escapedLength(trimmed) + DOCXParser::paragraphCost;
            if (m_output > m_limits.maxOutputLength) return refuse(DOCXError::tooLong);
            m_blocks.append(DOCXBlock { paragraph.style, trimmed });
        }
        break;
    default:
        break;
    }
}

} // namespace

namespace DOCXParser {

std::expected<QList<DOCXBlock>, DOCXError> collectParagraphs(QByteArrayView xml, const Limits& limits)
{
    ParagraphCollector collector(limits);
    // In pieces, as an archive entry arrives.
    for (qsizetype at = 0; at < xml.size(); at += ZipArchive::chunkSize) {
        if (!collector.feed(xml.sliced(at, std::min(ZipArchive::chunkSize, xml.size() - at)))) break;
    }
    if (const auto refusal = collector.refusal()) return std::unexpected(*refusal);
    return collector.takeBlocks();
}

std::expected<DOCXDocument, Failure> parse(const QString& filePath, const Limits& limits)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(DOCXError::notDOCX);
    if (file.read(4) != QByteArrayView("PK\x03\x04", 4)) return std::unexpected(DOCXError::notDOCX);
    file.close();
    auto archive = ZipArchive::open(filePath);
    if (!archive) return std::unexpected(DOCXError::unreadableArchive);
    const auto entry = archive->find(u"word/document.xml"_qs);
    if (!entry) return std::unexpected(DOCXError::documentMissing);
    ParagraphCollector collector(limits);
    // The XML is read as it inflates; a checksum that fails at the end still fails the import.
    auto read = archive->read(*entry, [&collector](QByteArrayView bytes) { return collector.feed(bytes); });
    if (const auto refusal = collector.refusal()) return std::unexpected(*refusal);
    if (!read) return std::unexpected(read.error());
    QList<DOCXBlock> blocks = collector.takeBlocks();
    if (blocks.isEmpty()) return std::unexpected(DOCXError::noParagraphs);
    DOCXDocument document;
    document.title = titleFromFileName(filePath);
    document.html = ReaderHTML::docxHTML(blocks);
    qsizetype length = 2 * (blocks.size() - 1);
    for (const DOCXBlock& block : blocks)
        length += block.text.size();
    document.text.reserve(length);
    for (const DOCXBlock& block : blocks) {
        if (!document.text.isEmpty()) document.text += u"\n\n"_qs;
        document.text += block.text;
    }
    blocks = {};
    document.wordCount = PlainText::wordCount(document.text);
    return document;
}

} // namespace DOCXParser
