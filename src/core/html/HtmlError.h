#pragma once
// Why the HTML layer refused a document or a selector.
#include <QString>

struct HtmlError {
    // TooLarge: past what the parse may build, how deep it may nest or how long it may take for
    // the text's size, the detail saying which. Stopped: the thread's reading was asked to stop.
    enum class Kind { Unparseable, BadSelector, TooLarge, Stopped };
    Kind kind = Kind::Unparseable;
    QString detail;

    QString message() const { return detail; }
    bool operator==(const HtmlError&) const = default;
};
