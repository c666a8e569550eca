/*
 * Extracts a readable article from a page's HTML. extract() parses the document and reads the
 * title, site name and image from the first matching meta elements. It then removes scripts,
 * navigation and other page furniture, and picks the element that holds the text. mainContainer()
 * scores candidate elements by the length of their paragraphs and caches those paragraph texts for
 * blocks() to reuse. blocks() turns the container's headings, paragraphs, quotes and list items
 * into Block values, each carrying inline HTML from inlineHTML() and plain text; extract() joins
 * these into the snapshot's html and its spoken text.
 */
#include "core/web/ArticleExtractor.h"

#include "core/documents/PlainText.h"
#include "core/reader/ReaderHTML.h"

#include "core/html/HtmlDocument.h"
#include "core/html/HtmlSelector.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <limits>
#include <variant>

namespace ArticleExtractor {

namespace {

// Lower case, white space collapsed to single spaces, ends trimmed.
QString normalize(const QString& text)
{
    return text.toLower().simplified();
}

int words(const QString& text)
{
    // The count is clamped to the int range before narrowing, so an enormous text gives the int
    // maximum rather than a wrapped value.
    return int(std::min<qint64>(PlainText::wordCount(text), std::numeric_limits<int>::max()));
}

// Each block keeps two forms: inlineHtml from inlineHTML() for the reader view, and trimmed plain
// text for the snapshot's text. A heading's level is always 2 to 6, as blocks() clamps it.
struct Heading {
    int level;
    QString inlineHtml;
    QString text;
};
struct Paragraph {
    QString inlineHtml;
    QString text;
};
struct Quote {
    QString inlineHtml;
    QString text;
};
struct List {
    bool ordered;
    QList<std::pair<QString, QString>> items; // inline HTML, plain text
};
using Block = std::variant<Heading, Paragraph, Quote, List>;

// A quote's inline content is wrapped in a paragraph inside the blockquote. Each list item becomes
// an li under ol or ul, depending on `ordered`.
QString blockHtml(const Block& block)
{
    if (const auto* h = std::get_if<Heading>(&block))
        return QStringLiteral("<h%1>").arg(h->level) + h->inlineHtml + QStringLiteral("</h%1>").arg(h->level);
    if (const auto* p = std::get_if<Paragraph>(&block))
        return QStringLiteral("<p>") + p->inlineHtml + QStringLiteral("</p>");
    if (const auto* q = std::get_if<Quote>(&block))
        return QStringLiteral("<blockquote><p>") + q->inlineHtml + QStringLiteral("</p></blockquote>");
    const auto& list = std::get<List>(block);
    QString html = list.ordered ? QStringLiteral("<ol>") : QStringLiteral("<ul>");
    for (const auto& item : list.items)
        html += QStringLiteral("<li>") + item.first + QStringLiteral("</li>");
    html += list.ordered ? QStringLiteral("</ol>") : QStringLiteral("</ul>");
    return html;
}

QString blockText(const Block& block)
{
    if (const auto* h = std::get_if<Heading>(&block)) return h->text;
    if (const auto* p = std::get_if<Paragraph>(&block)) return p->text;
    if (const auto* q = std::get_if<Quote>(&block)) return q->text;
    QStringList texts;
    for (const auto& item : std::get<List>(block).items)
        texts.append(item.second);
    // List items are joined by blank lines, the same separator extract() puts between blocks, so
    // each item reads as its own paragraph.
    return texts.join(QStringLiteral("\n\n"));
}

HtmlSelector selector(const QString& text)
{
    // The parse result is dereferenced directly; it is only called with the fixed selector strings
    // written in this file.
    return *HtmlSelector::parse(text);
}

// The first element of each metadata selector, found in one walk over the document.
struct Metadata {
    const HtmlElement* ogTitle = nullptr;
    const HtmlElement* twitterTitle = nullptr;
    const HtmlElement* siteName = nullptr;
    const HtmlElement* ogImage = nullptr;
    const HtmlElement* twitterImage = nullptr;
};

// The selectors are static, so they are parsed once. The walk skips non-meta elements before
// matching, and take() fills each slot only once, so each holds the first match in document order.
Metadata findMetadata(const HtmlDocument& doc)
{
    static const HtmlSelector ogTitle = selector(QStringLiteral("meta[property=og:title]"));
    static const HtmlSelector twitterTitle = selector(QStringLiteral("meta[name=twitter:title]"));
    static const HtmlSelector siteName = selector(QStringLiteral("meta[property=og:site_name]"));
    static const HtmlSelector ogImage = selector(QStringLiteral("meta[property=og:image]"));
    static const HtmlSelector twitterImage = selector(QStringLiteral("meta[name=twitter:image]"));
    Metadata found;
    const auto take = [](const HtmlElement*& slot, const HtmlSelector& sel, const HtmlElement* e) {
        if (!slot && sel.matches(*e, nullptr)) slot = e;
    };
    for (const HtmlElement* e : doc.allElements()) {
        if (e->tagName() != u"meta") continue;
        take(found.ogTitle, ogTitle, e);
        take(found.twitterTitle, twitterTitle, e);
        take(found.siteName, siteName, e);
        take(found.ogImage, ogImage, e);
        take(found.twitterImage, twitterImage, e);
    }
    return found;
}

std::optional<QString> content(const HtmlElement* meta)
{
    // A missing element and blank content both give nullopt, so callers fall through to their next
    // source.
    if (!meta) return std::nullopt;
    const QString value = meta->attr(QStringLiteral("content")).trimmed();
    if (value.isEmpty()) return std::nullopt;
    return value;
}

std::optional<QString> metaTitle(const HtmlDocument& doc, const Metadata& metadata)
{
    // Tries og:title, then twitter:title, then the document's title; extract() falls back further
    // to the host and then the full URL.
    for (const HtmlElement* meta : { metadata.ogTitle, metadata.twitterTitle }) {
        if (auto title = content(meta)) return title;
    }
    const QString title = doc.title().trimmed();
    if (!title.isEmpty()) return title;
    return std::nullopt;
}

std::optional<QUrl> imageURL(const Metadata& metadata, const QUrl& base)
{
    for (const HtmlElement* meta : { metadata.ogImage, metadata.twitterImage }) {
        const auto value = content(meta);
        if (!value) continue;
        // A relative image path is resolved against the page's URL. A result that is invalid or
        // not http/https is skipped, and the Twitter image is tried next.
        const QUrl resolved = base.resolved(QUrl(*value));
        if (resolved.isValid() && (resolved.scheme() == u"https" || resolved.scheme() == u"http"))
            return resolved;
    }
    return std::nullopt;
}

// strong is true only when a candidate scored over 200 characters. blocks() then also keeps short
// paragraphs, quotes, lists and headings; otherwise it keeps only long paragraphs.
struct Container {
    const HtmlElement* element;
    bool strong;
};

// Paragraph texts already read while scoring, reused by the block walk.
using TextCache = QHash<const HtmlElement*, QString>;

// Scores every candidate by the characters of the paragraphs it holds. One walk finds the
// candidates and the paragraphs; each paragraph adds its length to the candidates above it.
Container mainContainer(const HtmlDocument& doc, TextCache& texts)
{
    // The order settles ties: the best candidate is chosen with a strict greater-than, so among
    // equal scores the earlier selector wins, and within one selector the earlier element in
    // document order wins.
    static const QList<HtmlSelector> candidateSelectors { selector(QStringLiteral("article")),
        selector(QStringLiteral("main")), selector(QStringLiteral("[role=main]")),
        selector(QStringLiteral(".post-content")), selector(QStringLiteral(".article-body")) };
    QList<QList<const HtmlElement*>> candidates(candidateSelectors.size());
    QHash<const HtmlElement*, qint64> scores;
    QList<const HtmlElement*> paragraphs;
    for (const HtmlElement* e : doc.allElements()) {
        // Most elements have neither the tags nor the attributes the candidates look at.
        const bool maybe = e->tagName() == u"article" || e->tagName() == u"main"
            || e->hasAttr(QStringLiteral("role")) || e->attr(QStringLiteral("class")).contains(u'-');
        for (qsizetype i = 0; maybe && i < candidateSelectors.size(); ++i) {
            if (candidateSelectors[i].matches(*e, nullptr)) {
                candidates[i].append(e);
                // An element that matches several selectors is listed under each one but gets only
                // one score entry.
                scores.insert(e, 0);
            }
        }
        if (e->tagName() == u"p") paragraphs.append(e);
    }
    // Paragraph texts are read only when some candidate exists. Otherwise the cache stays empty
    // and blocks() reads each text itself.
    if (!scores.isEmpty()) {
        for (const HtmlElement* p : paragraphs) {
            const QString text = p->text();
            const qsizetype length = PlainText::characterCount(text);
            texts.insert(p, text);
            // The walk starts at the paragraph itself and goes up to the root, so nested
            // candidates each gain its length. For example, a 150-character paragraph inside an
            // article inside main adds 150 to both.
            for (const HtmlElement* up = p; up; up = up->parent()) {
                auto score = scores.find(up);
                if (score != scores.end()) *score += length;
            }
        }
    }

    const HtmlElement* best = nullptr;
    // Starting at -1 lets a candidate that scored 0 still become best; the threshold below decides
    // whether it is used.
    qint64 bestScore = -1;
    for (const auto& list : candidates) {
        for (const HtmlElement* candidate : list) {
            const qint64 score = scores.value(candidate);
            if (score > bestScore) {
                best = candidate;
                bestScore = score;
            }
        }
    }
    // The best candidate is used only if its score is above 200. Otherwise the body is used, or
    // the root element when there is no body, with strong false.
    if (best && bestScore > 200) return { best, true };
    if (const HtmlElement* body = doc.body()) return { body, false };
    return { doc.documentElement(), false };
}

// Returns true only when a blockquote or li lies strictly between the element and the container.
// blocks() uses this to skip blocks inside a quote or list item, whose own text already covers
// them.
bool hasAncestor(const HtmlElement* element, const HtmlElement* container)
{
    for (const HtmlElement* up = element->parent(); up && up != container; up = up->parent()) {
        if (up->tagName() == u"blockquote" || up->tagName() == u"li") return true;
    }
    return false;
}

// Brackets, parentheses and spaces are stripped from both ends. What remains must be an optional
// sign followed by one or more ASCII digits: "[12]" becomes "12" and is a marker, while "(+)" and
// "2nd" are not. toLongLong() then rejects digit runs too long for 64 bits.
bool isFootnoteMarker(const HtmlElement& sup)
{
    QString text = sup.text();
    const auto trimmable
        = [](QChar c) { return c == u'[' || c == u']' || c == u'(' || c == u')' || c == u' '; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && trimmable(text[start]))
        ++start;
    while (end > start && trimmable(text[end - 1]))
        --end;
    text = text.mid(start, end - start);
    if (text.isEmpty()) return false;
    const qsizetype digitsFrom = (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    if (digitsFrom == text.size()) return false;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
    }
    bool ok = false;
    text.toLongLong(&ok);
    return ok;
}

// A text node's text with white-space runs collapsed to one space, escaped as ReaderHTML::escape() does.
void appendCollapsedEscaped(QString& out, QStringView text)
{
    // Starts false, so a leading run of white space still gives one space; callers trim the
    // result.
    bool lastWasSpace = false;
    for (QChar c : text) {
        if (c.isSpace()) {
            if (!lastWasSpace) out += u' ';
            lastWasSpace = true;
            continue;
        }
        lastWasSpace = false;
        switch (c.unicode()) {
        case u'&':
            out += QLatin1StringView("&amp;");
            break;
        case u'<':
            out += QLatin1StringView("&lt;");
            break;
        case u'>':
            out += QLatin1StringView("&gt;");
            break;
        case u'"':
            out += QLatin1StringView("&quot;");
            break;
        default:
            out += c;
        }
    }
}

// The element's content with only emphasis, strong and line breaks kept. Walks with its own
// stack, so a deeply nested page cannot exhaust the call stack.
QString inlineHTML(const HtmlElement& root)
{
    QString out;
    struct Frame {
        const HtmlNode* node;
        size_t next;
        const char16_t* closing;
    };
    std::vector<Frame> stack { { &root, 0, nullptr } };
    while (!stack.empty()) {
        // The reference is not used after a push, since push_back may move the vector's storage;
        // next is advanced before any push.
        Frame& frame = stack.back();
        const auto& children = frame.node->childNodeVector();
        if (frame.next >= children.size()) {
            // The closing tag is written once all the children are done, matching the opening tag
            // written when this frame was pushed.
            if (frame.closing) out += QStringView(frame.closing);
            stack.pop_back();
            continue;
        }
        const HtmlNode* child = children[frame.next++];
        if (const HtmlText* text = child->toText()) {
            appendCollapsedEscaped(out, text->wholeText());
            continue;
        }
        const HtmlElement* element = child->toElement();
        if (!element) continue;
        const QString& tag = element->tagName();
        if (tag == u"br") {
            out += u"<br>";
        } else if (tag == u"script" || tag == u"style" || tag == u"noscript") {
            // nothing
        } else if (tag == u"em" || tag == u"i" || tag == u"cite") {
            out += u"<em>";
            stack.push_back({ element, 0, u"</em>" });
        } else if (tag == u"strong" || tag == u"b") {
            out += u"<strong>";
            stack.push_back({ element, 0, u"</strong>" });
        } else if (tag == u"sup" && isFootnoteMarker(*element)) {
            // a footnote reference
        } else {
            // Other elements, such as links or spans, are walked into without any markup, so only
            // their text survives.
            stack.push_back({ element, 0, nullptr });
        }
    }
    return out;
}

// Only the last character is checked, so a paragraph ending in a closing quotation mark counts,
// while one ending in ")" does not.
bool endsSentence(const QString& text)
{
    if (text.isEmpty()) return false;
    const QChar last = text.back();
    return last == u'.' || last == u'!' || last == u'?' || last == u'\u201D' || last == u'"';
}

QList<Block> blocks(const HtmlElement* container, bool strong, const QString& title, const TextCache& texts)
{
    static const QSet<QString> blockTags { QStringLiteral("h1"), QStringLiteral("h2"), QStringLiteral("h3"),
        QStringLiteral("h4"), QStringLiteral("h5"), QStringLiteral("h6"), QStringLiteral("p"),
        QStringLiteral("blockquote"), QStringLiteral("li") };
    QList<Block> result;
    QList<const HtmlElement*> elements;
    for (const HtmlElement* e : container->allElements()) {
        // Block elements are gathered in document order, including nested ones; the loop below
        // filters them.
        if (blockTags.contains(e->tagName())) elements.append(e);
    }
    const QString normalizedTitle = normalize(title);
    const HtmlElement* lastListParent = nullptr;
    bool droppedTitle = false;

    for (const HtmlElement* element : elements) {
        const QString& tag = element->tagName();
        // Headings, paragraphs and items inside a quote or list item are skipped. Blockquotes are
        // kept even when nested.
        if (tag != u"blockquote" && hasAncestor(element, container)) continue;
        const auto cached = texts.constFind(element);
        // The text cached during scoring is used when present; either way it is trimmed.
        const QString text = (cached != texts.constEnd() ? *cached : element->text()).trimmed();
        if (text.isEmpty()) continue;

        if (tag == u"p") {
            const qsizetype length = PlainText::characterCount(text);
            // A paragraph is kept if it has at least 41 characters, or, in a strong container, at
            // least 3 words and a sentence ending. For example, "Yes, she said." has 14 characters
            // and 3 words and ends in '.', so it is kept only when the container is strong.
            const bool keep = length >= 41 || (strong && words(text) >= 3 && endsSentence(text));
            if (!keep) continue;
            result.append(Paragraph { inlineHTML(*element).trimmed(), text });
            lastListParent = nullptr;
        } else if (!strong) {
            continue;
        } else if (tag == u"blockquote") {
            if (words(text) < 3) continue;
            result.append(Quote { inlineHTML(*element).trimmed(), text });
            lastListParent = nullptr;
        } else if (tag == u"li") {
            if (PlainText::characterCount(text) < 3) continue;
            const HtmlElement* parent = element->parent();
            // Consecutive items with the same parent extend the last List. Any other kind of block
            // resets lastListParent, so a list interrupted by a paragraph starts a new List.
            List* list = result.isEmpty() ? nullptr : std::get_if<List>(&result.last());
            if (list && parent == lastListParent) {
                list->items.append({ inlineHTML(*element).trimmed(), text });
            } else {
                // A parent other than ol, or no parent at all, gives an unordered list.
                const bool ordered = parent && parent->tagName() == u"ol";
                result.append(List { ordered, { { inlineHTML(*element).trimmed(), text } } });
            }
            lastListParent = parent;
        } else { // h1 to h6
            if (PlainText::characterCount(text) > 200) continue;
            // The first heading whose normalized text equals the title is dropped once, because
            // extract() writes the title as the h1 itself; later duplicates stay.
            if (!droppedTitle && normalize(text) == normalizedTitle) {
                droppedTitle = true;
                continue;
            }
            // Levels are clamped to 2..6, so a page's h1 becomes h2 under the title's h1.
            const int level = std::clamp(tag.mid(1).toInt(), 2, 6);
            result.append(Heading { level, inlineHTML(*element).trimmed(), text });
            lastListParent = nullptr;
        }
    }
    return result;
}

} // namespace

std::expected<ArticleSnapshot, ArticleError> extract(const QString& html, const QUrl& sourceURL)
{
    auto parsed = HtmlDocument::parse(html, sourceURL);
    // A TooLarge parse error becomes tooComplex, with the parser's detail as the reason; every
    // other failure is unparseable.
    if (!parsed && parsed.error().kind == HtmlError::Kind::TooLarge)
        return std::unexpected(ArticleError::tooComplex(parsed.error().detail));
    if (!parsed) return std::unexpected(ArticleError::unparseable());
    HtmlDocument& doc = **parsed;

    const QString host = sourceURL.host();
    const Metadata metadata = findMetadata(doc);
    QString title = metaTitle(doc, metadata).value_or(host);
    if (title.isEmpty()) title = sourceURL.toString(QUrl::FullyEncoded);
    // The site name and image are read from the metadata before the furniture is removed below.
    const std::optional<QString> siteName = content(metadata.siteName);
    const std::optional<QUrl> image = imageURL(metadata, sourceURL);

    // Furniture is removed before scoring, so its paragraphs neither count toward candidates nor
    // appear as blocks.
    const auto furniture
        = doc.select(QStringLiteral("script, style, nav, header, footer, aside, form, noscript"));
    if (!furniture) return std::unexpected(ArticleError::unparseable());
    for (HtmlElement* element : *furniture)
        element->remove();

    TextCache texts;
    const Container container = mainContainer(doc, texts);
    QList<Block> found = blocks(container.element, container.strong, title, texts);
    // When no block survives the filters, the container's whole text becomes one escaped
    // paragraph.
    if (found.isEmpty()) {
        const QString text = container.element->text().trimmed();
        if (text.isEmpty()) return std::unexpected(ArticleError::emptyPage());
        found.append(Paragraph { ReaderHTML::escape(text), text });
    }

    QStringList bodyParts;
    bodyParts.reserve(found.size());
    for (const Block& block : found)
        bodyParts.append(blockText(block));
    const QString body = bodyParts.join(QStringLiteral("\n\n"));
    // A body under 10 words is reported as an empty page, even when the fallback paragraph was
    // used.
    if (words(body) < 10) return std::unexpected(ArticleError::emptyPage());

    ArticleSnapshot snapshot;
    snapshot.title = title;
    snapshot.siteName = siteName;
    // The spoken text starts with the title and a blank line; the html gives the title as h1
    // followed by the site line.
    snapshot.text = title + QStringLiteral("\n\n") + body;

    QStringList siteParts;
    if (siteName) siteParts.append(*siteName);
    // The host is added unless it equals the site name, so a site name matching the host appears
    // once; the two are joined with a middle dot.
    if (!host.isEmpty() && !siteParts.contains(host)) siteParts.append(host);
    const QString siteLine = siteParts.join(QStringLiteral(" \u00B7 "));

    QStringList lines { QStringLiteral("<h1>") + ReaderHTML::escape(title) + QStringLiteral("</h1>") };
    if (!siteLine.isEmpty())
        lines.append(QStringLiteral("<p><em>") + ReaderHTML::escape(siteLine) + QStringLiteral("</em></p>"));
    for (const Block& block : found)
        lines.append(blockHtml(block));
    snapshot.html = lines.join(u'\n');
    // The word count is taken from snapshot.text, so it includes the title.
    snapshot.wordCount = words(snapshot.text);
    snapshot.sourceURL = sourceURL;
    snapshot.imageURL = image;
    return snapshot;
}

} // namespace ArticleExtractor
