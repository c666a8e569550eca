#pragma once
// Turns a page's bytes into text by the charset the server or the page declares.
#include <QByteArray>
#include <QString>

#include <optional>

namespace ArticleDecoder {

// The charset a page names in its first 2048 bytes, if any.
std::optional<QString> metaCharset(const QByteArray& bytes);

// Tries the declared charset, the page's own, UTF-8 and Windows-1252, strictly and in that
// order; falls back to UTF-8 with invalid sequences replaced.
QString decode(const QByteArray& bytes, const std::optional<QString>& declaredCharset);

} // namespace ArticleDecoder
