#pragma once
// How picked files are named while onboarding imports them: display names, progress texts and
// the one line a failed file gets.
#include "core/model/ImportError.h"

#include <QString>

namespace PickedFiles {
// The file name without extension, underscores as spaces, runs of spaces collapsed, trimmed,
// at most 42 characters (then "…"); "book" when nothing is left.
QString displayName(const QString& path);
// "Adding A", "Adding A and 1 other book", "Adding A and 2 other books".
QString progressText(qsizetype fileCount, qsizetype index, const QString& firstName);
QString failureLine(const QString& path, const ImportError& error);
} // namespace PickedFiles
