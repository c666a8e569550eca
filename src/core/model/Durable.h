#pragma once
// Making what was written survive a power cut: a file's bytes, and the folder entry that names
// it, are on disk only once each is synced.
#include <QByteArrayView>
#include <QString>
#include <functional>

namespace Durable {

// Each says whether the system confirmed it.
bool syncFile(const QString& path);
bool syncFolder(const QString& folder);
// Every file and folder inside `folder`, then `folder` itself; links are not followed.
bool syncTree(const QString& folder);
// Puts `bytes` at `path` in one step, durable once it returns true: written to a file of its own
// beside it, synced, renamed over it, and the folder synced. Nothing changes at `path` on failure.
bool replace(const QString& path, QByteArrayView bytes);

// Each sync that succeeded is told here, by its path, on the thread that made it; for tests.
void setObserver(std::function<void(const QString& path)> observer);

} // namespace Durable
