#pragma once
// One library entry as the coordinator holds it, and the session in progress.
#include "core/model/Book.h"
#include "core/model/StoredText.h"

struct LoadedBook {
    Book book;
    // Read back from the state file when a session or read-aloud needs them.
    StoredText text;
    StoredText html;

    QUuid id() const { return book.id; }
    bool isFinished() const { return book.isFinished(); }
};

struct ActiveFiring {
    QUuid id;
    qint64 bookIndex = 0;
    // The book's bookmark when the firing was made.
    qint64 startPage = 0;
    QDateTime firingDay;

    bool operator==(const ActiveFiring&) const = default;
};
