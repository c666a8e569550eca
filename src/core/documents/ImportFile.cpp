/*
 * Judges a book file from its size and head, and copies it into the library while hashing it.
 * copyChecked opens the source and peeks at its head without consuming it. It asks judge for a
 * problem, then streams 1 MiB chunks through a SHA-256 hash into a QSaveFile, which replaces the
 * destination only when commit succeeds. message gives each Problem its sentence, and write
 * failures count as a full disk only when the system's error text says so.
 */
#include "core/documents/ImportFile.h"

#include "core/ReadingStop.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <cerrno>

namespace ImportFile {

QString message(Problem problem)
{
    switch (problem) {
    case Problem::unreadable:
        return QStringLiteral("The file can't be read.");
    case Problem::tooLarge:
        // Shifting by 30 turns the byte limit into whole gigabytes: 1 << 30 gives 1.
        return QStringLiteral("The file is larger than %1 GB.").arg(maxBytes >> 30);
    case Problem::notEPUB:
        return QStringLiteral("The file isn't a valid EPUB.");
    case Problem::notPDF:
        return QStringLiteral("The file isn't a PDF.");
    case Problem::notDOCX:
        return QStringLiteral("The file isn't a valid DOCX document.");
    case Problem::copyFailed:
        return QStringLiteral("The file couldn't be copied into the library.");
    case Problem::diskFull:
        return QStringLiteral("The disk is full.");
    case Problem::tooMuchText:
        return QStringLiteral("The document holds more text than Tomelio can read.");
    case Problem::tooMuchForItsSize:
        return QStringLiteral("The book would make far more text than its file holds, as when it lists "
                              "a chapter over and over.");
    case Problem::tooManyParts:
        return QStringLiteral("The file has too many parts.");
    case Problem::documentTypeDefinition:
        return QStringLiteral("The file uses a document type definition, which Tomelio doesn't read.");
    case Problem::nothingToRead:
        return QStringLiteral("The book holds neither text nor pictures.");
    }
    return {};
}

std::optional<Problem> judge(const QByteArray& head, qint64 size, BookFormat format)
{
    // Size comes first, so an oversized file reports tooLarge whatever its head holds.
    if (size > maxBytes) return Problem::tooLarge;
    // EPUB and DOCX files are ZIP archives, which begin with a local file header.
    const bool zip = head.startsWith(QByteArrayLiteral("PK\x03\x04"));
    switch (format) {
    case BookFormat::epub:
        return zip ? std::nullopt : std::optional(Problem::notEPUB);
    case BookFormat::docx:
        return zip ? std::nullopt : std::optional(Problem::notDOCX);
    case BookFormat::pdf:
        // Unlike the ZIP check, which needs the header at offset 0, the PDF marker may sit
        // anywhere in the first headBytes.
        return head.left(headBytes).contains(QByteArrayLiteral("%PDF-")) ? std::nullopt
                                                                         : std::optional(Problem::notPDF);
    case BookFormat::article:
        // Articles are not judged here and fall through to unreadable.
        break;
    }
    return Problem::unreadable;
}

namespace {

// Qt keeps only the system's message of why a write failed.
Problem copyProblem(const QFileDevice& file)
{
    const QString reason = file.errorString();
    // ENOSPC is a full disk and EDQUOT an exceeded quota; any other reason, including an empty
    // one, is copyFailed.
    return reason == qt_error_string(ENOSPC) || reason == qt_error_string(EDQUOT) ? Problem::diskFull
                                                                                  : Problem::copyFailed;
}

} // namespace

std::expected<QString, Problem> copyChecked(
    const QString& source, BookFormat format, const QString& destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return std::unexpected(Problem::unreadable);
    // peek leaves the read position at 0, so the loop below still copies from the first byte.
    const QByteArray head = in.peek(headBytes);
    if (in.error() != QFileDevice::NoError) return std::unexpected(Problem::unreadable);
    if (const auto problem = judge(head, in.size(), format)) return std::unexpected(*problem);

    QSaveFile out(destination);
    // Unbuffered: a write the disk has no room for fails where it is made, while a buffered one
    // may fail only as the file is committed, and Qt 6.4 then commits what got through.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return std::unexpected(copyProblem(out));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // One buffer is reused for every chunk; it is left uninitialized because read overwrites the
    // part that is used.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 read = in.read(chunk.data(), chunk.size());
        if (read < 0) return std::unexpected(Problem::unreadable);
        if (read == 0) break;
        // Returning destroys out uncommitted, so a stop request leaves nothing at the destination.
        if (ReadingStop::requested()) return std::unexpected(Problem::copyFailed);
        // The file may grow while it is copied.
        total += read;
        // The bytes actually read are counted rather than the size seen at open, so a file that
        // grows past maxBytes during the copy is refused partway.
        if (total > maxBytes) return std::unexpected(Problem::tooLarge);
        hash.addData(QByteArrayView(chunk.constData(), read));
        // A write cut short says why only when the rest is tried.
        for (qint64 written = 0; written < read;) {
            const qint64 n = out.write(chunk.constData() + written, read - written);
            // A return of 0 or -1 ends the copy with the device's error; a positive short write
            // loops to write the rest.
            if (n <= 0) return std::unexpected(copyProblem(out));
            written += n;
        }
    }
    if (!out.commit()) return std::unexpected(copyProblem(out));
    // The 32-byte digest becomes 64 ASCII hex digits, so Latin-1 conversion is exact.
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace ImportFile
