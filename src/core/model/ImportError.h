#pragma once
// Why an import did not add a book: one of the library's own refusals, a cancellation, or a
// failure of a reader or the network, each with the text the user sees.
#include "core/model/LibraryImportError.h"

#include <optional>

struct ImportError {
    std::optional<LibraryImportError> library;
    bool cancelled = false;
    QString text;

    static ImportError from(LibraryImportError error) { return { error, false, error.message() }; }
    // A reader's error, which has no words of its own.
    static ImportError readerFailure()
    {
        return { std::nullopt, false, QStringLiteral("The operation couldn't be completed.") };
    }
    static ImportError other(QString message) { return { std::nullopt, false, std::move(message) }; }
    static ImportError cancellation(QString message) { return { std::nullopt, true, std::move(message) }; }

    const QString& message() const { return text; }
};
