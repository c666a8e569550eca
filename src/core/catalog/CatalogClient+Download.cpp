/*
 * Picks an archive file for a catalogue book and downloads it under a name made from its title.
 * resolveDownload reads the metadata of up to five archive items through the fetcher. It returns
 * the first EPUB it finds or, after all items, the first PDF not ending in "_bw". download then
 * moves the fetched temporary file into a fresh folder, named with safeFileName. A cancel during
 * the metadata search ends it at once, while other per-item failures only skip that item.
 */
#include "core/catalog/CatalogClient.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <QUuid>

namespace {

constexpr int maxArchiveItems = 5;
constexpr int maxNameCharacters = 80;
// Leaves room for a dot and the extension within the usual 255-byte file-name limit.
constexpr int maxNameBytes = 250;

// One path segment: everything outside the path-safe set, "/" included, percent-encoded.
QString pathEscape(const QString& text)
{
    // Besides the listed characters, unreserved ASCII letters, digits and "-._~" stay literal, so
    // "a/b c" becomes "a%2Fb%20c".
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!$&'()*+,:=@"));
}


// The names listed under "files", or none when the answer is not such a list.
std::optional<QStringList> archiveFileNames(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonValue files = doc.object().value(u"files");
    if (!files.isArray()) return std::nullopt;
    QStringList names;
    for (const QJsonValue& file : files.toArray()) {
        const QJsonValue name = file.toObject().value(u"name");
        // The name is read before the object check; a non-object entry gives an undefined name,
        // and either test rejects the whole list rather than skipping the entry.
        if (!file.isObject() || !name.isString()) return std::nullopt;
        names.append(name.toString());
    }
    return names;
}

// Grapheme-cluster boundaries of `text`, the start excluded.
QList<qsizetype> graphemeEnds(const QString& text)
{
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // toNextBoundary returns -1 at the end, so the loop stops after the last boundary, which is
    // the text's size.
    while (finder.toNextBoundary() > 0)
        ends.append(finder.position());
    return ends;
}

} // namespace

QString CatalogClient::safeFileName(const QString& title)
{
    QString name = title;
    for (QChar& c : name) {
        // Newlines become spaces too; then only tabs and space separators are trimmed from the
        // ends, so other whitespace such as a carriage return stays.
        if (QStringView(u"/\\:?*\"<>|\n").contains(c)) c = u' ';
    }
    const auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = name.size();
    while (start < end && isBlank(name[start]))
        ++start;
    while (end > start && isBlank(name[end - 1]))
        --end;
    name = name.mid(start, end - start);
    if (name.isEmpty()) return QStringLiteral("Book");

    const QList<qsizetype> ends = graphemeEnds(name);
    // The cut starts after the 80th grapheme when there are more, else at the end; with 100
    // graphemes it starts at ends[79].
    qsizetype cut = ends.size() > maxNameCharacters ? ends[maxNameCharacters - 1] : name.size();
    // Step back whole characters until the UTF-8 form fits.
    qsizetype index = std::min<qsizetype>(ends.size(), maxNameCharacters) - 1;
    // Each step drops one grapheme from the end and stops at index 0, a single cluster, so the
    // check after truncation catches one cluster over 250 bytes.
    while (index > 0 && name.left(cut).toUtf8().size() > maxNameBytes)
        cut = ends[--index];
    name.truncate(cut);
    if (name.toUtf8().size() > maxNameBytes) // one character larger than the whole limit
        return QStringLiteral("Book");
    return name;
}

QCoro::Task<std::expected<CatalogDownload, CatalogError>> CatalogClient::resolveDownload(
    CatalogBook book, net::Cancellation cancel) const
{
    const auto fetcher = m_fetcher;
    const QUrl archive = m_endpoints.archive;

    std::optional<CatalogDownload> pdf;
    // Only the first five identifiers are tried; an address that fails to build skips that item
    // without a request.
    for (const QString& identifier : book.archiveIDs.mid(0, maxArchiveItems)) {
        const QUrl metadataUrl = CatalogEndpoints::withPath(archive, QStringLiteral("/metadata/") + pathEscape(identifier));
        if (!metadataUrl.isValid()) continue;
        const auto body = co_await fetcher->data(metadataUrl, cancel);
        // A user's cancel ends the search as a cancel; any other failure just skips the item.
        if (cancel.isCancelled()) co_return std::unexpected(CatalogError::cancelled());
        if (!body) continue;
        const auto names = archiveFileNames(body->bytes);
        if (!names) continue;
        const auto downloadUrl = [&](const QString& name) {
            return CatalogEndpoints::withPath(
                archive, QStringLiteral("/download/") + pathEscape(identifier) + u'/' + pathEscape(name));
        };
        for (const QString& name : *names) {
            // Case is ignored, and an EPUB in any item returns at once, ahead of a PDF found in an
            // earlier item.
            if (name.toLower().endsWith(u".epub"))
                co_return CatalogDownload { downloadUrl(name), QStringLiteral("epub") };
        }
        // Only the first qualifying PDF across all items is kept; files ending in "_bw.pdf" are
        // passed over.
        if (!pdf) {
            for (const QString& name : *names) {
                const QString lower = name.toLower();
                if (lower.endsWith(u".pdf") && !lower.endsWith(u"_bw.pdf")) {
                    pdf = CatalogDownload { downloadUrl(name), QStringLiteral("pdf") };
                    break;
                }
            }
        }
    }
    if (pdf) co_return *pdf;
    co_return std::unexpected(CatalogError::noDownload());
}

QCoro::Task<std::expected<QUrl, CatalogError>> CatalogClient::download(
    CatalogBook book, net::Cancellation cancel) const
{
    const auto fetcher = m_fetcher;
    // Errors from choosing or fetching are passed on unchanged, a cancel included.
    const auto chosen = co_await resolveDownload(book, cancel);
    if (!chosen) co_return std::unexpected(chosen.error());
    const auto temporary = co_await fetcher->file(chosen->url, cancel);
    if (!temporary) co_return std::unexpected(temporary.error());
    const QString temporaryPath = temporary->toLocalFile();

    const QString folder = QDir(QDir::tempPath())
                               .filePath(QStringLiteral("TomelioCatalog-")
                                   + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // On failure the fetched temporary file is removed, so nothing is left behind.
    if (!QDir().mkpath(folder)) {
        QFile::remove(temporaryPath);
        co_return std::unexpected(
            CatalogError::fileSystem(QStringLiteral("Couldn't create the folder %1.").arg(folder)));
    }
    const QString destination
        = QDir(folder).filePath(safeFileName(book.title) + u'.' + chosen->fileExtension);
    QFile file(temporaryPath);
    // If the move fails, its error text is kept before the temporary file and the new folder are
    // both removed.
    if (!file.rename(destination)) {
        const QString reason = file.errorString();
        QFile::remove(temporaryPath);
        QDir(folder).removeRecursively();
        co_return std::unexpected(CatalogError::fileSystem(reason));
    }
    co_return QUrl::fromLocalFile(destination);
}
