#pragma once
// Finds the article in a web page: metadata, the element that holds the text, and its
// headings, paragraphs, quotes and lists with a little inline markup kept.
#include "core/web/ArticleError.h"
#include "core/web/ArticleSnapshot.h"

#include <expected>

namespace ArticleExtractor {

std::expected<ArticleSnapshot, ArticleError> extract(const QString& html, const QUrl& sourceURL);

} // namespace ArticleExtractor
