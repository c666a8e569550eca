#include "core/reader/ReaderHTML.h"

#include "core/documents/PlainText.h"
#include "core/speech/SpeechChunker.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace {

const QString headOpening
    = uR"(<!DOCTYPE html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">)"_qs;
const QString styleOpening = u"<style>:root{color-scheme:light dark;--reader-size:"_qs;
// The web engine lays out no MathML: its elements are plain inline boxes and a formula reads as a
// run of symbols. These rules lay out the common ones in CSS: stacked fractions, raised and
// lowered scripts, limits above and below, radicals and tables. A radical sign is drawn as tall as
// what it covers. A formula wider than the column scrolls on its own: the chapter around it clips
// what overflows.
const QString mathSheet
    = uR"css(math{display:inline-block;max-width:100%;overflow-x:auto;overflow-y:hidden;font-style:normal;text-indent:0;white-space:nowrap;line-height:1.2;vertical-align:middle}
math[display=block]{display:block;text-align:center;margin:.6em 0}
math *{display:inline-block;vertical-align:baseline}
annotation,annotation-xml,none,mprescripts{display:none!important}
mi{font-style:italic}mi[mathvariant=normal],mi[mathvariant=bold]{font-style:normal}
mo{padding:0 .12em}mo[fence]{padding:0 .04em}mo[separator]{padding:0 .2em 0 0}
mrow[separated=odd]>mo:nth-child(odd):not(:first-child):not(:last-child),mrow[separated=even]>mo:nth-child(even):not(:last-child){padding:0 .2em 0 0}
mfrac{vertical-align:middle;text-align:center;padding:0 .1em}
mfrac>*{display:block;padding:0 .1em}
mfrac>:first-child{border-bottom:1px solid currentColor}
mfrac[linethickness="0"]>:first-child,mfrac[linethickness="0px"]>:first-child{border-bottom:none}
msub>:nth-child(2),msubsup>:nth-child(2),mmultiscripts>:nth-child(2){font-size:72%;vertical-align:-.35em}
msup>:nth-child(2),msubsup>:nth-child(3),mmultiscripts>:nth-child(3){font-size:72%;vertical-align:.6em}
munder,mover,munderover{display:inline-flex;flex-direction:column;align-items:center;vertical-align:middle}
mover>:nth-child(2),munderover>:nth-child(3){order:-1;font-size:72%}
munder>:nth-child(2),munderover>:nth-child(2){font-size:72%}
msqrt,mroot{position:relative;margin-left:.6em;border-top:1px solid currentColor;padding:0 .1em}
msqrt::before,mroot::before{content:"";position:absolute;right:100%;top:-1px;bottom:0;width:.55em;min-height:1em;background:linear-gradient(to top left,transparent calc(50% - .7px),currentColor 0 calc(50% + .7px),transparent 0) right top/55% 100% no-repeat,linear-gradient(to top right,transparent calc(50% - .7px),currentColor 0 calc(50% + .7px),transparent 0) left bottom/45% .45em no-repeat}
mroot{margin-left:.8em}mroot>:nth-child(2){position:absolute;right:calc(100% + .3em);top:-.1em;font-size:60%}
mtable{display:inline-table;vertical-align:middle;border-collapse:collapse}
mrow[fenced-tall]{display:inline-flex;align-items:stretch;vertical-align:middle}
mrow[fenced-tall]>mo:not([glyph]){align-self:center}
mo[stretchy=true][glyph]{position:relative;min-width:.5em;padding:0;-webkit-text-fill-color:transparent}
mo[glyph]::before,mo[glyph]::after{content:"";position:absolute;top:.08em;bottom:.08em;left:.14em;right:.14em;border:0 solid currentColor}
mo[glyph=lparen]::before{border-left-width:1.3px;border-radius:100% 0 0 100%/50% 0 0 50%}
mo[glyph=rparen]::before{border-right-width:1.3px;border-radius:0 100% 100% 0/0 50% 50% 0}
mo[glyph=lbrack]::before{border-width:1.3px 0 1.3px 1.3px}
mo[glyph=rbrack]::before{border-width:1.3px 1.3px 1.3px 0}
mo[glyph=lceil]::before{border-width:1.3px 0 0 1.3px}
mo[glyph=rceil]::before{border-width:1.3px 1.3px 0 0}
mo[glyph=lfloor]::before{border-width:0 0 1.3px 1.3px}
mo[glyph=rfloor]::before{border-width:0 1.3px 1.3px 0}
mo[glyph=lbrace]::before{border-left-width:1.3px;border-radius:.3em 0 0 .3em;left:.22em}
mo[glyph=rbrace]::before{border-right-width:1.3px;border-radius:0 .3em .3em 0;right:.22em}
mo[glyph=lbrace]::after,mo[glyph=rbrace]::after{top:50%;bottom:auto;border-top-width:1.3px}
mo[glyph=lbrace]::after{right:auto;left:.08em;width:.14em}
mo[glyph=rbrace]::after{left:auto;right:.08em;width:.14em}
mo[glyph=vert]::before{left:calc(50% - .65px);right:auto;border-left-width:1.3px}
mo[glyph=dvert]::before{border-width:0 1.3px}
mo[glyph=langle]::before,mo[glyph=rangle]::before{background:linear-gradient(to top left,transparent calc(50% - .7px),currentColor 0 calc(50% + .7px),transparent 0) left top/100% 50% no-repeat,linear-gradient(to top right,transparent calc(50% - .7px),currentColor 0 calc(50% + .7px),transparent 0) left bottom/100% 50% no-repeat}
mo[glyph=rangle]::before{transform:scaleX(-1)}
mtr,mlabeledtr{display:table-row}
mtd{display:table-cell;padding:.15em .5em;text-align:center}
menclose{border:1px solid currentColor;padding:0 .15em}
)css"_qs;
// Closes the root rule, holds the reader's rules and opens the body. A page of pictures is at least
// one view long along the way the book is read (--reader-view, which the page's script keeps at the
// view's height, or its width in a book written vertically), each of its pictures whole in the view
// beside about the lines of its words (the wrapper's --beside), its markup as written; a page of a
// fixed layout is at least a view long, its pictures whole too. Margins and padding follow the way
// the book is written. A page whose author gave its size is laid out at that size, apart from the
// reader's own rules and with what a page starts with (the initial style, a body's margin), and
// scaled whole into a view (whose size in pixels the page scripts keep in --view-width and
// --view-height); it spans the window, not the column.
// The page's background is the root's and, in a book, its chapter elements', which a book may
// colour too.
const QString readerSheet
    = uR"(}:root,:root tomelio-chapter{background:Canvas!important}html body{font-family:Georgia,'Times New Roman',serif!important;font-size:var(--reader-size)!important;line-height:1.7!important;max-width:38em!important;width:auto!important;height:auto!important;margin:0 auto!important;padding-block:28px!important;padding-inline:32px!important;color:CanvasText!important;background:Canvas!important;overflow-wrap:break-word}body :where(:not([data-fixed-html],[data-fixed-html] *)){font-family:inherit!important;color:inherit!important;background:none!important}body :is(code,pre,tt,kbd,samp):where(:not([data-fixed-html] *)){font-family:ui-monospace,Menlo,monospace!important}:is(h1,h2,h3):where(:not([data-fixed-html] *)){line-height:1.3}img:where(:not([data-fixed-html] *)){max-width:100%!important;max-inline-size:100%!important;height:auto!important}[data-picture-page]{display:flow-root!important;box-sizing:border-box!important;position:static!important;inline-size:auto!important;min-block-size:var(--reader-view,100vh)!important;margin:0!important;padding-block:28px!important;padding-inline:0!important}[data-picture-page] img,[data-picture-page] object,[data-fixed-page]:not([data-fixed-size]) img,[data-fixed-page]:not([data-fixed-size]) object{position:static!important;transform:none!important;inline-size:auto!important;block-size:auto!important;max-inline-size:100%!important;max-block-size:max(calc(var(--reader-view,100vh)/4),calc(var(--reader-view,100vh) - 56px - var(--beside,0em)))!important;object-fit:contain!important;vertical-align:top!important}[data-picture-page] svg,[data-fixed-page]:not([data-fixed-size]) svg{max-block-size:max(calc(var(--reader-view,100vh)/4),calc(var(--reader-view,100vh) - 56px - var(--beside,0em)))!important}[data-picture-page]>img:only-child{display:block!important;margin-block:0!important;margin-inline:auto!important}[data-fixed-page]:not([data-fixed-size]){display:block!important;box-sizing:border-box!important;position:static!important;min-block-size:var(--reader-view,100vh)!important;padding-block:28px!important;padding-inline:0!important}[data-fixed-size]{display:block!important;box-sizing:border-box!important;position:relative!important;block-size:auto!important;height:100vh!important;width:calc(var(--view-width,684)*1px)!important;max-width:none!important;margin:0 0 0 calc(50% - var(--view-width,684)*.5px)!important;padding:0!important;overflow:hidden!important;writing-mode:horizontal-tb!important;transform:none!important}:where([data-fixed-html]){all:initial;display:block;color-scheme:light;background:Canvas;color:CanvasText}[data-fixed-size]>[data-fixed-html]{position:absolute!important;box-sizing:border-box!important;top:42px!important;left:50%!important;right:auto!important;bottom:auto!important;width:calc(var(--page-width)*1px)!important;height:calc(var(--page-height)*1px)!important;max-width:none!important;max-height:none!important;margin:0 0 0 calc(var(--page-width)*-.5px)!important;overflow:hidden!important;transform-origin:50% 0!important;transform:scale(min(calc((var(--view-width,684) - 28)/var(--page-width)),calc((var(--view-height,800) - 84)/var(--page-height))))!important}:where([data-fixed-body]){display:block;margin:8px}svg:where(:not([data-fixed-html] *)){max-width:100%;max-inline-size:100%}pre:where(:not([data-fixed-html] *)){white-space:pre-wrap}table:where(:not([data-fixed-html] *)){max-width:100%;display:block;overflow-x:auto})"_qs + mathSheet
    + u"</style></head><body>"_qs;
// Text for a double-quoted CSS string: quotes, backslashes and line ends escaped.
QString cssString(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += u'\\' + QString(c);
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += u"\\%1 "_qs.arg(c.unicode(), 0, 16);
        else
            out += c;
    }
    return out;
}

const QString noTextNotice = u"<p><em>No readable text in this section.</em></p>"_qs;

} // namespace

namespace ReaderHTML {

QString wrap(const QString& body, double scale, const QList<QUrl>& cssFileURLs, const QString& authorCSS,
    const QString& title)
{
    const QString trimmedBody = body.trimmed();
    const QString trimmedCSS = authorCSS.trimmed();
    QString out;
    out.reserve(trimmedBody.size() + trimmedCSS.size() + 1024);
    out += headOpening;
    if (!title.isEmpty()) {
        out += u"<title>"_qs;
        out += escape(title);
        out += u"</title>"_qs;
    }
    for (const QUrl& url : cssFileURLs) {
        out += u"<link rel=\"stylesheet\" href=\""_qs;
        out += url.toString(QUrl::FullyEncoded);
        out += u"\">"_qs;
    }
    if (!trimmedCSS.isEmpty()) {
        out += u"<style>"_qs;
        out += trimmedCSS;
        out += u"</style>"_qs;
    }
    out += styleOpening;
    out += fontSize(scale);
    out += readerSheet;
    out += trimmedBody.isEmpty() ? noTextNotice : trimmedBody;
    out += u"</body></html>"_qs;
    return out;
}

QString fixedPage(const QString& body, QSize size, const QString& key, const QStringList& sheets)
{
    return u"<div data-fixed-page=\"\" data-fixed-size=\"\" style=\"--page-width:%1;--page-height:%2\">"
           "<div data-fixed-html=\"%3\" data-fixed-sheets=\"%4\"><div data-fixed-body=\"\">"_qs
               .arg(size.width())
               .arg(size.height())
               .arg(escape(key), escape(sheets.join(u' ')))
        + body + u"</div></div></div>"_qs;
}

QString fixedPageScope(const QString& key)
{
    return u"[data-fixed-html=\""_qs + cssString(key) + u"\"]"_qs;
}

QString fixedSheetScope(const QString& sheet)
{
    return u"[data-fixed-sheets~=\""_qs + cssString(sheet) + u"\"]"_qs;
}

QString fontSize(double scale)
{
    const double clamped = std::isnan(scale) ? 2.0 : std::clamp(scale, 0.5, 2.0);
    return QString::asprintf("%.1fpx", 18.0 * clamped);
}

QString escape(const QString& text)
{
    QString out = text;
    out.replace(u'&', u"&amp;"_qs);
    out.replace(u'<', u"&lt;"_qs);
    out.replace(u'>', u"&gt;"_qs);
    out.replace(u'"', u"&quot;"_qs);
    return out;
}

QString paragraphHTML(const QString& text)
{
    QStringList elements;
    for (const QString& part : text.split(u"\n\n"_qs)) {
        const QString paragraph = part.trimmed();
        if (paragraph.isEmpty()) continue;
        for (const QString& piece : breakUp(paragraph, 800, 550))
            elements.append(u"<p>"_qs + escape(piece) + u"</p>"_qs);
    }
    return elements.join(u'\n');
}

QString textBody(const QString& html, const QString& text)
{
    return html.trimmed().isEmpty() ? paragraphHTML(text) : html;
}

QList<QString> breakUp(const QString& paragraph, qsizetype limit, qsizetype target)
{
    if (PlainText::characterCount(paragraph) <= limit) return { paragraph };
    const QList<SpeechChunker::Slice> sentences = SpeechChunker::sentenceSlices(paragraph);
    if (sentences.size() < 2) return { paragraph };
    QList<QString> pieces;
    QString current;
    qsizetype currentLength = 0;
    for (const SpeechChunker::Slice& sentence : sentences) {
        const qsizetype length = PlainText::characterCount(sentence.text);
        if (!current.isEmpty() && currentLength + 1 + length > target) {
            pieces.append(current);
            current.clear();
            currentLength = 0;
        }
        if (!current.isEmpty()) {
            current += u' ';
            currentLength += 1;
        }
        current += sentence.text;
        currentLength += length;
    }
    if (!current.isEmpty()) pieces.append(current);
    return pieces;
}

QString docxHTML(const QList<DOCXBlock>& blocks)
{
    // Written into one string: a line each held apart costs more than its text for short ones.
    QString html;
    for (const DOCXBlock& block : blocks) {
        const QString style = block.style.value_or(QString()).toLower();
        const bool heading = block.style
            && (style == u"heading1" || style == u"heading2" || style == u"heading 1"
                || style == u"heading 2");
        if (!html.isEmpty()) html += u'\n';
        html += heading ? u"<h2>"_qs : u"<p>"_qs;
        html += escape(block.text);
        html += heading ? u"</h2>"_qs : u"</p>"_qs;
    }
    return html;
}

std::optional<LinkTarget> internalLinkTarget(const QUrl& url, const QUrl& bundleDir)
{
    // The book is shown from its folder, or through a scheme that serves that folder; either
    // way the clicked address must come from the same place.
    if (url.scheme().isEmpty() || url.scheme() != bundleDir.scheme()
        || url.authority() != bundleDir.authority())
        return std::nullopt;
    const auto pathOf = [](const QUrl& u) {
        return QDir::cleanPath(u.isLocalFile() ? u.toLocalFile() : u.path(QUrl::FullyDecoded));
    };
    QString prefix = pathOf(bundleDir);
    if (!prefix.endsWith(u'/')) prefix += u'/';
    const QString clicked = pathOf(url);
    if (!clicked.startsWith(prefix)) return std::nullopt;
    LinkTarget target { clicked.mid(prefix.size()), std::nullopt };
    const QString fragment = url.fragment(QUrl::FullyDecoded);
    if (!fragment.isEmpty()) target.fragment = fragment;
    return target;
}

} // namespace ReaderHTML
