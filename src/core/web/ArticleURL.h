#pragma once
// The rules for a web link a user types to save an article: parse it into a secure address,
// strip what only tracks the reader, and form the key under which two links are one article.
#include <QString>
#include <QUrl>

#include <optional>

namespace ArticleURL {

// An absolute https address, or none when the text is not a usable web link.
std::optional<QUrl> parse(const QString& text);

// The address without its fragment and tracking parameters; unchanged when it cannot be taken apart.
QUrl cleaned(const QUrl& url);

// Host without "www.", path without trailing slashes, sorted parameters.
QString canonicalKey(const QUrl& url);

} // namespace ArticleURL
