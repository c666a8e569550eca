#pragma once
#include <QString>
#include <QUrl>

// A fetched web page: its decoded text and the address it was finally served from.
struct FetchedPage {
    QString html;
    QUrl url;

    bool operator==(const FetchedPage&) const = default;
};
