#pragma once
#include <QString>
#include <QUrl>

#include <optional>

// What the extractor made of a web page: title, site, plain text and a small reader HTML.
struct ArticleSnapshot {
    QString title;
    std::optional<QString> siteName;
    QString text; // the title, a blank line, then the article text
    QString html;
    int wordCount = 0;
    QUrl sourceURL;
    std::optional<QUrl> imageURL; // http or https only

    bool operator==(const ArticleSnapshot&) const = default;
};
