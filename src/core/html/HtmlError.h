#pragma once
// Why the HTML layer refused a document or a selector.
#include <QString>

struct HtmlError {
    // TooLarge: more elements than XhtmlSyntax::maxElements.
    enum class Kind { Unparseable, BadSelector, TooLarge };
    Kind kind = Kind::Unparseable;
    QString detail;

    QString message() const { return detail; }
    bool operator==(const HtmlError&) const = default;
};
