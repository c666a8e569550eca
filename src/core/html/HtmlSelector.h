#pragma once
// The CSS selectors the readers use: type, universal, .class, [attr], [ns|attr], [attr=value]
// (value unquoted, may hold ":", or quoted), compounds of these, the descendant combinator and
// comma groups.
#include "core/html/HtmlError.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

class HtmlElement;

class HtmlSelector {
public:
    static std::expected<HtmlSelector, HtmlError> parse(const QString& text);

    // Whether the element matches; ancestors are looked for up to and including scope.
    bool matches(const HtmlElement& element, const HtmlElement* scope) const;

private:
    struct AttributeTest {
        QString name; // lower case, "xlink:href" for [xlink|href]
        std::optional<QString> value;
    };
    struct Compound {
        QString tag; // empty: any
        QStringList classes;
        QList<AttributeTest> attributes;
    };
    using Complex = QList<Compound>; // left to right, joined by descendant combinators

    static bool matchesCompound(const HtmlElement& element, const Compound& compound);
    static bool matchesComplex(const HtmlElement& element, const Complex& complex, const HtmlElement* scope);

    QList<Complex> m_group;
};
