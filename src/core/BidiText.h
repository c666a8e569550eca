#pragma once
// Text of a book (a title, an author, a file name) put inside a sentence of the app's own. The
// text may carry bidirectional controls, or end in a right-to-left word: set in as it is, it can
// reorder the words around it.
#include <QString>

namespace BidiText {

// `text` between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, shown as the text itself asks
// but never reaching outside. Isolates the text leaves open are closed before the end, a stray
// closing isolate that would end ours early is dropped, and line breaks become spaces (a break
// would end the isolate too); embeddings and overrides left open end at the closing isolate.
QString isolated(const QString& text);

// “`text`”, isolated: how a sentence quotes a title.
QString quoted(const QString& text);

// `text` without its bidirectional controls and with line breaks as spaces: what assistive
// technology says of a title inside a name of the app's own, where the controls would only be
// heard as stray characters.
QString spoken(const QString& text);

} // namespace BidiText
