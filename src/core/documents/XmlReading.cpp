#include "core/documents/XmlReading.h"

#include "core/ReadingStop.h"

namespace XmlReading {

bool readNext(QXmlStreamReader& reader)
{
    if (reader.atEnd() || ReadingStop::requested()) return false;
    reader.readNext();
    if (reader.hasError() || reader.tokenType() == QXmlStreamReader::EndDocument) return false;
    // Entity expansion is the one way a small file grows huge; no book file needs it.
    if (reader.tokenType() == QXmlStreamReader::DTD && !reader.entityDeclarations().isEmpty()) return false;
    return true;
}

Collected collect(const QByteArray& xml, const QSet<QString>& elements)
{
    Collected result;
    // Read by local names without namespace processing, so that a prefix used without being
    // declared (<dc:title> with no xmlns:dc) does not stop the reading.
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);
    const auto localName = [](QStringView name) { return name.sliced(name.lastIndexOf(u':') + 1); };
    QString currentText;
    QList<bool> captureStack;
    while (readNext(reader)) {
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement: {
            const bool wanted = elements.contains(localName(reader.qualifiedName()).toString());
            if (wanted) {
                QHash<QString, QString> map;
                for (const QXmlStreamAttribute& a : reader.attributes()) {
                    const QStringView name = a.qualifiedName();
                    if (name == u"xmlns" || name.startsWith(u"xmlns:")) continue; // declarations
                    map.insert(name.toString(), a.value().toString());
                }
                result.attrs.append(map);
                currentText.clear();
            }
            captureStack.append(wanted);
            break;
        }
        case QXmlStreamReader::Characters:
            if (!reader.isCDATA() && !captureStack.isEmpty() && captureStack.last())
                currentText += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (!captureStack.isEmpty() && captureStack.takeLast()) result.texts.append(currentText);
            break;
        default:
            break;
        }
    }
    return result;
}

} // namespace XmlReading
