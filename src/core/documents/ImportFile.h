#pragma once
// The first step of adding a book file: judge what the file is from its size and first bytes,
// never from its name, then copy it into the library in pieces, hashing the bytes as they pass.
#include "core/model/Book.h"

#include <QString>
#include <expected>

class QIODevice;

namespace ImportFile {

// Larger files are refused before anything is read.
inline constexpr qint64 maxBytes = qint64(1) << 30;
// How far into a file its kind is looked for (a PDF header may follow some leading bytes).
inline constexpr qint64 headBytes = 1024;

// tooMuchForItsSize: a book that would make far more text than its file holds; tooManyParts and
// documentTypeDefinition: a book its reader refuses for what its archive or XML holds; diskFull: the
// copy could not be made for want of room on the disk (or of the user's quota).
enum class Problem {
    unreadable,
    tooLarge,
    notEPUB,
    notPDF,
    notDOCX,
    copyFailed,
    diskFull,
    tooMuchText,
    tooMuchForItsSize,
    tooManyParts,
    documentTypeDefinition,
    // A book that reads, but has nothing in it to show.
    nothingToRead
};

// A sentence that completes "Couldn't import that file: ".
QString message(Problem problem);
// The problem a file of `format` has that begins with `head` and holds `size` bytes, if any.
std::optional<Problem> judge(const QByteArray& head, qint64 size, BookFormat format);
// Checks `source` and copies it to `destination`; gives the SHA-256 of the bytes copied, as
// lower-case hexadecimal digits. Nothing is left at `destination` on failure.
std::expected<QString, Problem> copyChecked(
    const QString& source, BookFormat format, const QString& destination);

} // namespace ImportFile
