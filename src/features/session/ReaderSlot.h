#pragma once
// The seam between the session screen and its readers: the host asks a factory for the reader
// of its book and keeps the two hooks it needs of it.
#include "features/session/ReadingPlace.h"
#include "features/session/SessionHostModel.h"

#include <QWidget>
#include <functional>

struct ReaderRequest {
    SessionHostModel::ReaderChoice choice;
    double textScale = 1.0;
    // Every page the reader reaches: 0-based over the whole book, the page count, the page the
    // move came from when it brought the pages between into view (a move of up to about a screen),
    // else the page itself, and the first page the view does not show wholly (the page count once
    // it shows the end).
    std::function<void(qint64 page, qint64 pageCount, qint64 from, qint64 end)> onProgress;
    // The reader has shown the end of the book.
    std::function<void()> onEnd;
};

struct ReaderSlot {
    QWidget* widget = nullptr;
    // Applies a new text scale without reloading; absent for readers without text size.
    std::function<void(double scale)> setScale;
    ScreenStartQuery screenStart;
};

using ReaderFactory = std::function<ReaderSlot(const ReaderRequest& request, QWidget* parent)>;

namespace Readers {
// The reader the session screen uses unless a test gives it another.
ReaderSlot make(const ReaderRequest& request, QWidget* parent);
} // namespace Readers
