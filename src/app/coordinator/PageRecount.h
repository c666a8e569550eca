#pragma once
// Brings the page counts of a library stored by an older counting rule up to date, once.
#include "core/model/PersistedState.h"

namespace PageRecount {

// The bookmark's page in a count of `newTotal` pages at the same place in the book as `current`
// of `oldTotal`: never further on, so no word is skipped, and short of the end unless the book
// was finished.
qint64 samePlace(qint64 current, qint64 oldTotal, qint64 newTotal);

// Counts every book again by today's rule when `state` was stored by an older one, as the import
// counts it (an EPUB from its copy in `libraryFolder`, other text from its stored text), and keeps
// each bookmark at its place; marks the state as counted by today's rule. Whether the state
// changed, to be saved. Reads files and decodes texts: off the GUI thread.
bool bringUpToDate(PersistedState& state, const QString& libraryFolder);

} // namespace PageRecount
