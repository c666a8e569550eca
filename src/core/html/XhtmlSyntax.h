#pragma once
// Rewrites XHTML so that an HTML5 parser builds the tree an XML reader would: a self-closed
// non-void element (<title/>, <div/>, <a/>) gets its end tag, and a CDATA section outside
// script and style becomes escaped text. Comments, declarations and script or style content
// are left as written.
#include <QString>

namespace XhtmlSyntax {

QString toHtml(const QString& xhtml);
bool isVoidElement(QStringView lowerTag);

} // namespace XhtmlSyntax
