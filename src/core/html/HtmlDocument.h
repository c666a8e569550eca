#pragma once
// An HTML document parsed by gumbo into a mutable tree of HtmlNode.
#include "core/html/HtmlError.h"
#include "core/html/HtmlNode.h"

#include <QUrl>

#include <expected>
#include <memory>
#include <vector>

class HtmlDocument {
public:
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;
    ~HtmlDocument();

    // Parses text as an HTML5 browser would.
    static std::expected<std::unique_ptr<HtmlDocument>, HtmlError> parse(
        const QString& html, const QUrl& baseUrl = {});
    // Parses XHTML: self-closed elements and CDATA sections read as an XML reader sees them.
    static std::expected<std::unique_ptr<HtmlDocument>, HtmlError> parseXhtml(
        const QString& xhtml, const QUrl& baseUrl = {});

    const QUrl& baseUrl() const { return m_baseUrl; }
    // The html element; the parser always makes one.
    HtmlElement* documentElement() const;
    HtmlElement* head() const;
    HtmlElement* body() const;
    // Text of the first title element, collapsed and trimmed; empty without one.
    QString title() const;

    std::expected<QList<HtmlElement*>, HtmlError> select(const QString& selector) const;
    QList<HtmlElement*> select(const HtmlSelector& selector) const;
    std::expected<HtmlElement*, HtmlError> selectFirst(const QString& selector) const;
    QList<HtmlElement*> allElements() const;

    // New nodes of this document, outside the tree until inserted.
    HtmlElement* createElement(const QString& lowerTag, HtmlElement::Namespace ns);
    HtmlText* createText(const QString& text);

private:
    friend class HtmlTreeBuilder;
    HtmlDocument() = default;
    template <typename T, typename... Args> T* make(Args&&... args);

    QUrl m_baseUrl;
    HtmlNode* m_root = nullptr;
    std::vector<std::unique_ptr<HtmlNode>> m_nodes;
};
