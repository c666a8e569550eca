#pragma once
// Rewrites XHTML so that an HTML5 parser builds the tree an XML reader would: a self-closed
// non-void element (<title/>, <div/>, <a/>) gets its end tag, and a CDATA section outside
// script and style becomes escaped text, a void element's end tag goes (but a "</br>" that ends no
// "<br>" is a break, as HTML reads it), and a doctype loses its internal subset. Comments, other declarations
// and script or style content are left as written. The HTML parser's work on a tag grows with the tag's
// attributes and the elements open around it, so start tags that would open an element deeper than maxDepth,
// as the parser nests them, go (their content stays), as do a tag's attributes past maxAttributes. The tree
// it builds grows with its elements: a text that makes more than maxElementsFor() its size is refused, as is
// one that makes the parser open its unclosed formatting elements again more than maxReopenedFor() its size
// (each time copies them all). The same rules hold for HTML, read as an HTML tokenizer reads it.
#include <QByteArray>
#include <QString>

#include <optional>

namespace XhtmlSyntax {

// Browsers nest no deeper either.
inline constexpr int maxDepth = 512;
// Far above any real chapter: a drawing program writes a few dozen on an SVG's root at most.
inline constexpr int maxAttributes = 128;
// About three times what a 20 MB textbook written as one file, a formula every few paragraphs, makes,
// and a tree the parser builds in about half a gigabyte.
inline constexpr qint64 maxElements = qint64(1) << 20;

// A real page makes at most one element every few characters.
inline constexpr qint64 elementsPerCharacter = 2;
qint64 maxElementsFor(qsizetype characters);
qint64 maxReopenedFor(qsizetype characters);

enum class Source { Xhtml, Html };
enum class Refusal { None, TooManyElements, TooManyReopened, Stopped };
// Why a text was refused, as words that follow "because".
QString reason(Refusal refusal);

// `text` as toHtml() would give it for XHTML, or bounded as it stands for HTML, in UTF-8, added to
// `out`; what stopped it, with `out` cut short. It stops too when the thread's reading is asked to
// stop (ReadingStop). `elements`, where given, gets the elements the parser will make of it.
Refusal appendBoundedUtf8(QByteArray& out, QStringView text, Source source, qint64* elements = nullptr);

// None past maxElements.
std::optional<QString> toHtml(const QString& xhtml);
// toHtml() as its toUtf8() would be, added to `out`, without the text in between; false, with `out`
// cut short, past maxElements.
bool appendHtmlUtf8(QByteArray& out, const QString& xhtml);
bool isVoidElement(QStringView lowerTag);

} // namespace XhtmlSyntax
