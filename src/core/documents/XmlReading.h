#pragma once
// XML reading shared by the EPUB and DOCX readers, over QXmlStreamReader: no external entities
// are fetched, and a document that declares entities in a DTD is read as malformed from there.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QXmlStreamReader>

namespace XmlReading {

// Reads the next token; false at the end, on malformed XML or on an entity declaration.
bool readNext(QXmlStreamReader& reader);

// The element local names' attribute maps (qualified names as written, namespace declarations
// left out), in start-tag order, and the text directly inside them, in end-tag order. Prefixes
// need not be declared. A malformed document yields what was collected before the fault.
struct Collected {
    QList<QHash<QString, QString>> attrs;
    QStringList texts;
};
Collected collect(const QByteArray& xml, const QSet<QString>& elements);

} // namespace XmlReading
