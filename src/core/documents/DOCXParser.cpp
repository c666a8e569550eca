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

} // namespace

namespace DOCXParser {

QList<DOCXBlock> collectParagraphs(const QByteArray& xml)
{
    struct Paragraph {
        std::optional<QString> style;
        QString text;
    };
    QList<DOCXBlock> blocks;
    // A paragraph inside another (a text box in a run) is a block of its own, and the outer
    // paragraph goes on collecting its own text after it.
    QList<Paragraph> open;
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(true);
    while (XmlReading::readNext(reader)) {
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement:
            if (reader.name() == u"p") {
                open.append(Paragraph {});
            } else if (reader.name() == u"pStyle" && !open.isEmpty()) {
                std::optional<QString>& style = open.last().style;
                style.reset();
                for (const QString& name : { u"w:val"_qs, u"val"_qs }) {
                    for (const QXmlStreamAttribute& a : reader.attributes()) {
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
            if (!open.isEmpty() && !reader.isCDATA()) open.last().text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (reader.name() == u"p" && !open.isEmpty()) {
                const Paragraph paragraph = open.takeLast();
                const QString trimmed = paragraph.text.trimmed();
                if (!trimmed.isEmpty()) blocks.append(DOCXBlock { paragraph.style, trimmed });
            }
            break;
        default:
            break;
        }
    }
    return blocks;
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
    auto xml = archive->read(*entry);
    if (!xml) return std::unexpected(xml.error());
    const QList<DOCXBlock> blocks = collectParagraphs(*xml);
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
