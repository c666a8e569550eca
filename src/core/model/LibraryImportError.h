#pragma once
// Why a book could not be added to the library, with the text the user sees.
#include <QString>

struct LibraryImportError {
    enum class Kind { duplicate, unreadable, scannedPDF };
    Kind kind;
    // The title of the book already in the library, for `duplicate`.
    QString title;

    static LibraryImportError duplicate(QString title) { return { Kind::duplicate, std::move(title) }; }
    static LibraryImportError unreadable() { return { Kind::unreadable, {} }; }
    static LibraryImportError scannedPDF() { return { Kind::scannedPDF, {} }; }

    QString message() const
    {
        switch (kind) {
        case Kind::duplicate:
            return QStringLiteral("\u201C") + title + QStringLiteral("\u201D is already in your library.");
        case Kind::unreadable:
            return QStringLiteral("Couldn't read that file.");
        case Kind::scannedPDF:
            return QStringLiteral("That PDF has no selectable text \u2014 an EPUB or text PDF works best.");
        }
        return {};
    }
    bool operator==(const LibraryImportError&) const = default;
};
