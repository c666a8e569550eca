#pragma once
// An HTML document parsed by gumbo into a mutable tree of HtmlNode.
#include "core/html/HtmlError.h"
#include "core/html/HtmlMemory.h"
#include "core/html/HtmlNode.h"

#include <QUrl>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class HtmlDocument {
public:
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;
    ~HtmlDocument();

    // While one lives, the parses on its thread share the parser's working memory, so that a
    // parse reuses the pages the one before it freed rather than having new ones zeroed; it is
    // all given back when the outermost one ends.
    class SharedParserMemory {
    public:
        SharedParserMemory();
        SharedParserMemory(const SharedParserMemory&) = delete;
        SharedParserMemory& operator=(const SharedParserMemory&) = delete;
        ~SharedParserMemory();

    private:
        bool m_owner = false;
    };

    // The deepest a tree goes; browsers nest no deeper either. Elements deeper in the parser's
    // tree go, what they hold stays in their place.
    static constexpr int maxDepth = 512;

    // Every parse is held to a budget for its text's size (HtmlMemory::ParseBudget): the memory
    // gumbo takes, counted where it takes it, the depth of its stack of open elements, and the
    // processor time of its thread. A parse past its budget is refused as TooLarge, saying why.
    // Parses text as an HTML5 browser would.
    static std::expected<std::unique_ptr<HtmlDocument>, HtmlError> parse(
        const QString& html, const QUrl& baseUrl = {});
    // parse() of the text in UTF-8.
    static std::expected<std::unique_ptr<HtmlDocument>, HtmlError> parseUtf8(
        QByteArrayView utf8, const QUrl& baseUrl = {});
    // The inner HTML of the body (or frameset) that parseUtf8() builds, as appendInnerHtmlUtf8()
    // writes it, without building the tree; none where parseUtf8() would give no body.
    static std::optional<QByteArray> parsedBodyHtml(QByteArrayView utf8);
    // Whether parsedBodyHtml(utf8) is `expected`, or, where it is not, becomes it through
    // `settle`. It is compared as it is written, and copied only where it differs.
    static bool parsedBodyHtmlIs(QByteArrayView utf8, QByteArrayView expected,
        const std::function<QByteArray(const QByteArray&)>& settle = {});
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
    friend class HtmlNode;
    HtmlDocument();
    static std::expected<std::unique_ptr<HtmlDocument>, HtmlError> parseBounded(
        QByteArrayView utf8, const QUrl& baseUrl);
    // Room for a node's children, kept until the document ends.
    HtmlNode** allocateChildren(size_t count);
    template <typename T, typename... Args> T* make(Args&&... args);

    QUrl m_baseUrl;
    HtmlNode* m_root = nullptr;
    // Its share of the memory parses take at once, given back after its blocks.
    HtmlMemory::ParseShare m_share;
    // Nodes are placed one after another in large blocks, not allocated one by one, and
    // destroyed with the document, block by block.
    struct Block {
        char* start;
        size_t size;
        size_t used;
    };
    std::vector<Block> m_blocks;
    char* m_arenaNext = nullptr;
    size_t m_arenaLeft = 0;
    size_t m_arenaUsed = 0;
    // Lists of children, in blocks of their own, which hold nothing to destroy.
    std::vector<std::pair<void*, size_t>> m_listBlocks;
    char* m_listNext = nullptr;
    size_t m_listLeft = 0;
    size_t m_listUsed = 0;
};
