#pragma once
// Why a book could not be added to the library, with the text the user sees.
#include "core/BidiText.h"

#include <QString>

struct LibraryImportError {
    enum class Kind { duplicate, unreadable, scannedPDF, folderNotWritable, diskFull };
    Kind kind;
    // The title of the book already in the library, for `duplicate`.
    QString title;
    // The library folder, for `folderNotWritable` and `diskFull`.
    QString folder;

    static LibraryImportError duplicate(QString title) { return { Kind::duplicate, std::move(title), {} }; }
    static LibraryImportError unreadable() { return { Kind::unreadable, {}, {} }; }
    static LibraryImportError scannedPDF() { return { Kind::scannedPDF, {}, {} }; }
    // The picked file may be fine: its copy could not be made in the library folder.
    static LibraryImportError folderNotWritable(QString folder)
    {
        return { Kind::folderNotWritable, {}, std::move(folder) };
    }
    // The disk that holds the library folder has no room left (or the user's quota is used up).
    static LibraryImportError diskFull(QString folder) { return { Kind::diskFull, {}, std::move(folder) }; }

    QString message() const
    {
        switch (kind) {
        case Kind::duplicate:
            return BidiText::quoted(title) + QStringLiteral(" is already in your library.");
        case Kind::unreadable:
            return QStringLiteral("Couldn't read that file.");
        case Kind::scannedPDF:
            return QStringLiteral("That PDF has no selectable text \u2014 an EPUB or text PDF works best.");
        case Kind::folderNotWritable:
            return QStringLiteral("The library folder can't be written (%1).").arg(folder);
        case Kind::diskFull:
            return QStringLiteral("The disk is full, so the book can't be copied into the library (%1).")
                .arg(folder);
        }
        return {};
    }
    bool operator==(const LibraryImportError&) const = default;
};
