#pragma once
// A 200-book library of about 120 MB, each book with 300,000 characters of text and as many of
// reader HTML: the size at which saving, loading and opening are measured.
#include "core/model/PersistedState.h"

inline QString filler(qsizetype size, int seed)
{
    // Book-like text: mostly plain words, a quote or an accent now and then, a line break per paragraph.
    static const char* words[] = { "reading", "habit", "page", "the", "a", "streak", "chapter", "of", "and",
        "she", "said", "window", "morning", "light", "over", "river", "house", "was", "in", "it", "to",
        "garden", "slowly", "letter", "friend", "through", "evening", "quiet", "road", "he", "they", "would",
        "could", "never", "again", "small", "bright", "\"quoted\"", "caf\xc3\xa9", "paragraph.\n" };
    constexpr int wordCount = sizeof words / sizeof *words;
    QString out;
    out.reserve(size + 16);
    int i = seed;
    while (out.size() < size) {
        out += QString::fromUtf8(words[(i >> 4) % wordCount]);
        out += QLatin1Char(' ');
        i = i * 1103515245 + 12345;
        i &= 0x7fffffff;
    }
    out.truncate(size);
    return out;
}

inline const PersistedState& bigState()
{
    static const PersistedState state = [] {
        PersistedState s;
        for (int i = 0; i < 200; ++i) {
            Book b(QUuid::createUuid(), QStringLiteral("Book %1").arg(i), QStringLiteral("Author"),
                BookFormat::epub, QDateTime::currentDateTimeUtc(), 300, 10,
                QStringLiteral("book-%1.epub").arg(i));
            s.books.append(PersistedBook { b, filler(300'000, i), filler(300'000, i + 7) });
        }
        return s;
    }();
    return state;
}
