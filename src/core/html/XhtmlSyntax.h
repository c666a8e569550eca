#pragma once
// Rewrites XHTML so that an HTML5 parser builds the tree an XML reader would: a self-closed
// non-void element (<title/>, <div/>, <a/>) gets its end tag, and a CDATA section becomes escaped
// text, a void element's end tag goes (but a "</br>" that ends no "<br>" is a break, as HTML reads
// it), and a doctype loses its internal subset. Comments, other declarations and script or style
// content are left as written. It bounds nothing: the parser's own bounds hold whatever it makes of
// the text.
#include <QByteArray>
#include <QString>

#include <optional>

namespace XhtmlSyntax {

// None when the thread's reading was asked to stop (ReadingStop).
std::optional<QString> toHtml(const QString& xhtml);
// toHtml() as its toUtf8() would be, added to `out`, without the text in between; false, with `out`
// cut short, when the reading was asked to stop.
bool appendHtmlUtf8(QByteArray& out, QStringView xhtml);
bool isVoidElement(QStringView lowerTag);

} // namespace XhtmlSyntax
