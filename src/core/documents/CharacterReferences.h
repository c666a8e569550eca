#pragma once
// Character references in text taken from markup: "&name;" for HTML's named entities and
// "&#...;" for numeric ones, decoded as an HTML parser decodes them.
#include <QHash>
#include <QString>

namespace CharacterReferences {

// The characters of the named references in `text` that HTML knows, other than those of `known`;
// at most a few thousand names, far more than HTML has, are looked up.
QHash<QString, QString> namedIn(QStringView text, const QHash<QString, QString>& known = {});

// `text` with each "&name;" of `named` and each numeric reference "&#...;" decoded, in one pass, so
// that each is decoded once (the text "&amp;lt;" becomes "&lt;"); anything else stays as written.
// No value of `named` may be longer than its "&name;".
QString decoded(QString text, const QHash<QString, QString>& named);

} // namespace CharacterReferences
