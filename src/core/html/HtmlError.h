#pragma once
// Why the HTML layer refused a document or a selector.
#include <QString>

struct HtmlError {
    enum class Kind { Unparseable, BadSelector };
    Kind kind = Kind::Unparseable;
    QString detail;

    QString message() const { return detail; }
    bool operator==(const HtmlError&) const = default;
};
