#pragma once
// One paragraph of a DOCX document.
#include <QString>

#include <optional>

struct DOCXBlock {
    std::optional<QString> style; // the paragraph style identifier as written
    QString text; // trimmed, never empty

    bool operator==(const DOCXBlock&) const = default;
};
