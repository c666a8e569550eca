#pragma once
// Small EPUB parts for building books in tests.
#include "ZipFixtures.h"

#include <QStringEncoder>
#include <QtEndian>

namespace fixtures {

inline QByteArray container(const QString& fullPath)
{
    return uR"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="%1" media-type="application/oebps-package+xml"/></rootfiles></container>)"_qs
        .arg(fullPath)
        .toUtf8();
}

inline QByteArray package(const QString& metadata, const QString& manifest, const QString& spine)
{
    return uR"(<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/" version="3.0"><metadata>%1</metadata><manifest>%2</manifest><spine>%3</spine></package>)"_qs
        .arg(metadata, manifest, spine)
        .toUtf8();
}

inline QString item(const QString& id, const QString& href,
    const QString& media = u"application/xhtml+xml"_qs, const QString& extra = {})
{
    return uR"(<item id="%1" href="%2" media-type="%3" %4/>)"_qs.arg(id, href, media, extra);
}

inline QString itemref(const QString& id, const QString& extra = {})
{
    return uR"(<itemref idref="%1" %2/>)"_qs.arg(id, extra);
}

inline QByteArray chapter(const QString& body, const QString& head = u"<title>Chapter</title>"_qs)
{
    return uR"(<?xml version="1.0" encoding="utf-8"?><!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head>%1</head><body>%2</body></html>)"_qs
        .arg(head, body)
        .toUtf8();
}

// A chapter in UTF-16 with its byte-order mark, as its declaration says.
inline QByteArray utf16Chapter(const QString& body, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(
        QString::fromUtf8(chapter(body)).replace(u"encoding=\"utf-8\""_qs, u"encoding=\"UTF-16\""_qs));
}

// A book in OEBPS with the given chapters (ch1.xhtml, ch2.xhtml, ...).
inline ZipItems simpleBook(
    const QStringList& bodies, const QString& metadata = u"<dc:title>Book</dc:title>"_qs)
{
    QString manifest;
    QString spine;
    ZipItems items { { u"mimetype"_qs, "application/epub+zip" },
        { u"META-INF/container.xml"_qs, container(u"OEBPS/content.opf"_qs) } };
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        const QString id = u"c%1"_qs.arg(i + 1);
        const QString href = u"ch%1.xhtml"_qs.arg(i + 1);
        manifest += item(id, href);
        spine += itemref(id);
        items.append({ u"OEBPS/"_qs + href, chapter(bodies[i]) });
    }
    items.insert(2, { u"OEBPS/content.opf"_qs, package(metadata, manifest, spine) });
    return items;
}

// A stored archive of `items` whose headers claim `claimed` bytes for each entry named in
// `claimants`, which hold what `items` gives them.
inline QByteArray archiveClaiming(const ZipItems& items, const QStringList& claimants, quint32 claimed)
{
    QList<StoredEntry> entries;
    for (const auto& [name, bytes] : items)
        entries.append({ name, bytes, {}, {} });
    QByteArray zip = storedZip(entries);
    char field[4];
    qToLittleEndian(claimed, field);
    // Each local and central header: its signature, where its uncompressed size, the length of its
    // name and its name lie.
    const struct {
        QByteArray signature;
        qsizetype sizeAt;
        qsizetype nameSizeAt;
        qsizetype nameAt;
    } headers[] = { { QByteArray("PK\x03\x04"), 22, 26, 30 }, { QByteArray("PK\x01\x02"), 24, 28, 46 } };
    for (const auto& header : headers) {
        for (qsizetype at = zip.indexOf(header.signature); at >= 0;
             at = zip.indexOf(header.signature, at + 4)) {
            const qsizetype nameSize = qFromLittleEndian<quint16>(zip.constData() + at + header.nameSizeAt);
            if (claimants.contains(QString::fromUtf8(zip.mid(at + header.nameAt, nameSize))))
                zip.replace(at + header.sizeAt, 4, field, 4);
        }
    }
    return zip;
}

// A small book that asks for far more than it holds: one chapter of about 1 MB listed `listings`
// times, then four spine entries whose headers claim 250 MB each but that hold 8 bytes.
inline QByteArray overclaimingBook(qsizetype listings)
{
    const QByteArray words = chapter(u"<p>Words and words again.</p>"_qs.repeated(40'000));
    QString manifest = item(u"c"_qs, u"ch.xhtml"_qs);
    QString spine = itemref(u"c"_qs).repeated(listings);
    ZipItems items { { u"META-INF/container.xml"_qs, container(u"content.opf"_qs) },
        { u"content.opf"_qs, {} }, { u"ch.xhtml"_qs, words } };
    QStringList claimants;
    for (int i = 0; i < 4; ++i) {
        const QString name = u"big%1.xhtml"_qs.arg(i);
        manifest += item(u"b%1"_qs.arg(i), name);
        spine += itemref(u"b%1"_qs.arg(i));
        items.append({ name, "<p>x</p>" });
        claimants.append(name);
    }
    items[1].second = package({}, manifest, spine);
    return archiveClaiming(items, claimants, 250u << 20);
}

} // namespace fixtures
