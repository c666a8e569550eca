#include "core/reader/ReaderHTML.h"

#include <QStack>

// A book's style text is read with the tokenizer rules browsers use (escapes, strings, comments,
// url tokens), so that no reference hides from the rewrite behind an escape or a comment. The
// text is copied as written except for the references, which are resolved or replaced.

namespace {

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

uint hexValue(QChar c)
{
    return c <= u'9' ? c.unicode() - u'0' : (c.unicode() | 0x20) - u'a' + 10;
}

bool isNewline(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\f';
}

bool isWhite(QChar c)
{
    return c == u' ' || c == u'\t' || isNewline(c);
}

bool isNameStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c.unicode() >= 0x80;
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-';
}

// An open parenthesis. In the functions that read strings as addresses (image-set("a.png" 1x))
// a value substituted later (var(), env(), attr()) could be an address that was never checked,
// so such a function is replaced whole.
struct Paren {
    bool references = false;
    bool substituted = false;
    qsizetype outStart = 0; // where the function starts in the output
};

class CssRewriter {
public:
    CssRewriter(QStringView css, const QUrl& base, const QUrl& bundleDir)
        : s(css)
        , n(css.size())
        , base(base)
        , bundleDir(bundleDir)
    {
    }

    QString run()
    {
        while (i < n) {
            const QChar c = s[i];
            if (c == u'/' && at(i + 1) == u'*') {
                commentOpen = !skipComment();
            } else if (c == u'"' || c == u'\'') {
                const qsizetype start = i;
                const QString value = consumeString();
                const bool reference
                    = prelude == Prelude::Import || (!parens.isEmpty() && parens.top().references);
                if (reference)
                    replace(start, quotedReference(value));
                else if (!stringClosed && i >= n)
                    openQuote = s[start];
            } else if (c == u'@' && startsIdent(i + 1)) {
                ++i;
                const QString name = consumeName().toLower();
                if (name == u"import") prelude = Prelude::Import;
                if (name == u"namespace") prelude = Prelude::Namespace;
            } else if (startsIdent(i)) {
                identOrFunction();
            } else {
                if (c == u'(') parens.push({});
                if (c == u'(' || c == u'[' || c == u'{')
                    closers.push(c == u'(' ? u')' : c == u'[' ? u']' : u'}');
                ++i;
                if (!closers.isEmpty() && c == closers.top()) closers.pop();
                if (c == u')' && !parens.isEmpty()) close();
                if (c == u';' || c == u'{' || c == u'}') prelude = Prelude::None;
            }
        }
        // The end of the text closes what is open, in the text too, so that a sheet written after
        // this one is not read as part of it.
        out += s.sliced(copied);
        if (commentOpen) out += u"*/"_qs;
        if (!openQuote.isNull()) {
            if (escapeAtEnd) out.chop(1); // a backslash at the end stands for nothing
            out += openQuote;
        }
        while (!closers.isEmpty()) {
            const QChar closer = closers.pop();
            if (closer != u')' || parens.isEmpty()) {
                out += closer;
                continue;
            }
            const Paren open = parens.top();
            close();
            if (!open.references || !open.substituted) out += closer;
        }
        while (!parens.isEmpty())
            close();
        return out;
    }

private:
    enum class Prelude { None, Import, Namespace };

    QChar at(qsizetype k) const { return k < n ? s[k] : QChar(); }

    bool validEscape(qsizetype k) const { return k < n && s[k] == u'\\' && !isNewline(at(k + 1)); }

    bool startsIdent(qsizetype k) const
    {
        if (k >= n) return false;
        if (s[k] == u'-')
            return k + 1 < n && (isNameStart(s[k + 1]) || s[k + 1] == u'-' || validEscape(k + 1));
        return isNameStart(s[k]) || validEscape(k);
    }

    // After the backslash.
    QString consumeEscape()
    {
        if (i >= n) return QString(QChar(0xFFFD));
        if (!isHex(s[i])) return QString(s[i++]);
        uint code = 0;
        for (int digits = 0; digits < 6 && i < n && isHex(s[i]); ++digits)
            code = code * 16 + hexValue(s[i++]);
        if (i < n && isWhite(s[i])) i += (s[i] == u'\r' && at(i + 1) == u'\n') ? 2 : 1;
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
        const char32_t c = code;
        return QString::fromUcs4(&c, 1);
    }

    QString consumeName()
    {
        QString name;
        while (i < n) {
            if (isNameChar(s[i])) {
                name += s[i++];
            } else if (validEscape(i)) {
                ++i;
                name += consumeEscape();
            } else {
                break;
            }
        }
        return name;
    }

    // From the opening quote; a line end ends the string unclosed and is not consumed.
    QString consumeString()
    {
        const QChar quote = s[i++];
        QString value;
        escapeAtEnd = false;
        while (i < n && s[i] != quote && !isNewline(s[i])) {
            if (s[i] == u'\\') {
                ++i;
                escapeAtEnd = i >= n;
                if (i >= n) break;
                if (isNewline(s[i]))
                    i += (s[i] == u'\r' && at(i + 1) == u'\n') ? 2 : 1;
                else
                    value += consumeEscape();
            } else {
                value += s[i++];
            }
        }
        stringClosed = i < n && s[i] == quote;
        if (stringClosed) ++i;
        return value;
    }

    // Whether the comment ends before the text does.
    bool skipComment()
    {
        const qsizetype end = s.indexOf(u"*/", i + 2);
        i = end < 0 ? n : end + 2;
        return end >= 0;
    }

    void skipWhite()
    {
        while (i < n && isWhite(s[i]))
            ++i;
    }

    // An unquoted url( ) from after its white space; none when the token is malformed, which
    // a browser reads to the next ")" and drops.
    std::optional<QString> consumeUrlToken()
    {
        QString value;
        bool bad = false;
        while (i < n && s[i] != u')') {
            const QChar c = s[i];
            if (isWhite(c)) {
                skipWhite();
                if (i < n && s[i] != u')') bad = true;
                continue;
            }
            if (c == u'\\') {
                if (validEscape(i)) {
                    ++i;
                    value += consumeEscape();
                } else {
                    bad = true;
                    ++i;
                }
                continue;
            }
            if (c == u'"' || c == u'\'' || c == u'(' || c.unicode() < 0x20 || c.unicode() == 0x7f) bad = true;
            value += c;
            ++i;
        }
        if (i < n) ++i; // ")"
        return bad ? std::nullopt : std::optional<QString>(value);
    }

    // From inside a parenthesis to after its closing ")"; the first string found is returned.
    std::optional<QString> skipToClose()
    {
        std::optional<QString> first;
        int depth = 1;
        while (i < n && depth > 0) {
            const QChar c = s[i];
            if (c == u'/' && at(i + 1) == u'*') {
                skipComment();
            } else if (c == u'"' || c == u'\'') {
                const QString value = consumeString();
                if (!first) first = value;
            } else if (c == u'\\') {
                i += validEscape(i) ? 2 : 1;
            } else {
                if (c == u'(') ++depth;
                if (c == u')') --depth;
                ++i;
            }
        }
        return first;
    }

    void identOrFunction()
    {
        const qsizetype start = i;
        const QString name = consumeName().toLower();
        if (i >= n || s[i] != u'(') return;
        ++i;
        if (name == u"url" || name == u"src") {
            qsizetype afterParen = i;
            skipWhite();
            std::optional<QString> value;
            if (name == u"url" && i < n && s[i] != u'"' && s[i] != u'\'') {
                value = consumeUrlToken();
            } else {
                i = afterParen;
                value = skipToClose();
            }
            if (prelude == Prelude::Namespace && value) {
                // A namespace's name is never loaded; as a string it is not an address either.
                replace(start, quoted(*value));
                return;
            }
            const std::optional<QString> resolved
                = value ? ReaderHTML::resolveFaithfulURL(*value, base, bundleDir) : std::nullopt;
            replace(start, resolved ? u"url("_qs + quoted(*resolved) + u')' : u"none"_qs);
            return;
        }
        if (name == u"var" || name == u"env" || name == u"attr") {
            for (Paren& open : parens)
                open.substituted = true;
        }
        // Vendor prefixes aside, these read their strings as addresses.
        const QString plain = name.startsWith(u'-') ? name.mid(name.indexOf(u'-', 1) + 1) : name;
        Paren paren;
        paren.references = plain == u"image-set" || plain == u"image" || plain == u"cross-fade";
        if (paren.references) {
            out += s.sliced(copied, start - copied);
            copied = start;
            paren.outStart = out.size();
        }
        parens.push(paren);
        closers.push(u')');
    }

    // After a ")".
    void close()
    {
        const Paren paren = parens.pop();
        if (!paren.references || !paren.substituted) return;
        out.truncate(paren.outStart);
        out += u"none"_qs;
        copied = i;
    }

    QString quotedReference(const QString& value) const
    {
        const std::optional<QString> resolved = ReaderHTML::resolveFaithfulURL(value, base, bundleDir);
        return resolved ? quoted(*resolved) : u"none"_qs;
    }

    static QString quoted(const QString& value)
    {
        QString q = u"\""_qs;
        for (QChar c : value) {
            if (c == u'"' || c == u'\\' || c == u'<' || c.unicode() < 0x20 || c.unicode() == 0x7f)
                q += u'\\' + QString::number(c.unicode(), 16) + u' ';
            else
                q += c;
        }
        return q + u'"';
    }

    // Everything from start up to the current position is written as text instead.
    void replace(qsizetype start, const QString& text)
    {
        out += s.sliced(copied, start - copied);
        out += text;
        copied = i;
    }

    QStringView s;
    qsizetype n;
    const QUrl& base;
    const QUrl& bundleDir;
    qsizetype i = 0;
    qsizetype copied = 0;
    QString out;
    QStack<Paren> parens;
    QStack<QChar> closers; // what closes each open block, bracket and parenthesis
    bool commentOpen = false;
    bool stringClosed = false;
    bool escapeAtEnd = false;
    QChar openQuote;
    Prelude prelude = Prelude::None;
};

// Past the comment, string or escape at `i`, or past the one character there.
qsizetype pastAtom(QStringView s, qsizetype i)
{
    const qsizetype n = s.size();
    if (s[i] == u'/' && i + 1 < n && s[i + 1] == u'*') {
        const qsizetype end = s.indexOf(u"*/", i + 2);
        return end < 0 ? n : end + 2;
    }
    if (s[i] == u'"' || s[i] == u'\'') {
        const QChar quote = s[i];
        for (++i; i < n; ++i) {
            if (s[i] == u'\\')
                ++i;
            else if (s[i] == quote || isNewline(s[i]))
                return i + 1;
        }
        return n;
    }
    return s[i] == u'\\' ? std::min(n, i + 2) : i + 1;
}

// The lower-case name of the at-rule a prelude starts, or null text when it starts none.
QString atRuleName(QStringView prelude)
{
    qsizetype i = 0;
    while (i < prelude.size() && (isWhite(prelude[i]) || prelude.sliced(i).startsWith(u"/*")))
        i = isWhite(prelude[i]) ? i + 1 : pastAtom(prelude, i);
    if (i >= prelude.size() || prelude[i] != u'@') return {};
    qsizetype end = ++i;
    while (end < prelude.size() && isNameChar(prelude[end]))
        ++end;
    return prelude.sliced(i, end - i).toString().toLower();
}

// One complex selector taken within `scope`: its leading html (or :root) stands for the scope, a
// body for the element that stands for the body; any other selector is taken to the scope's
// descendants.
QString scopedSelector(QStringView selector, const QString& scope)
{
    static const QString body = u"[data-fixed-body]"_qs;
    const qsizetype n = selector.size();
    QString out;
    bool scoped = false;
    bool compoundStart = true;
    int compounds = 0;
    int depth = 0;
    for (qsizetype i = 0; i < n;) {
        const QChar c = selector[i];
        if (depth == 0 && (isWhite(c) || c == u'>' || c == u'+' || c == u'~')) {
            compoundStart = true;
            out += c;
            ++i;
            continue;
        }
        if (depth == 0 && compoundStart) {
            compoundStart = false;
            ++compounds;
            qsizetype end = i + (c == u':' ? 1 : 0);
            while (end < n && isNameChar(selector[end]))
                ++end;
            const QString name = selector.sliced(i, end - i).toString().toLower();
            const bool whole = end > i && (end >= n || (selector[end] != u'|' && selector[end] != u'\\'));
            if (whole && compounds == 1 && (name == u"html" || name == u":root")) {
                out += scope;
                scoped = true;
                i = end;
                continue;
            }
            if (whole && name == u"body") {
                if (!scoped) out += scope + u' ';
                scoped = true;
                out += body;
                i = end;
                continue;
            }
        }
        if (c == u'(' || c == u'[') ++depth;
        if ((c == u')' || c == u']') && depth > 0) --depth;
        const qsizetype next = pastAtom(selector, i);
        out += selector.sliced(i, next - i);
        i = next;
    }
    return scoped ? out : scope + u' ' + out;
}

QString scopedSelectors(QStringView prelude, const QString& scope)
{
    QStringList out;
    qsizetype from = 0;
    int depth = 0;
    for (qsizetype i = 0; i <= prelude.size();) {
        if (i == prelude.size() || (depth == 0 && prelude[i] == u',')) {
            const QStringView part = prelude.sliced(from, i - from).trimmed();
            if (!part.isEmpty()) out.append(scopedSelector(part, scope));
            from = ++i;
            continue;
        }
        if (prelude[i] == u'(' || prelude[i] == u'[') ++depth;
        if ((prelude[i] == u')' || prelude[i] == u']') && depth > 0) --depth;
        i = pastAtom(prelude, i);
    }
    return out.join(u", "_qs);
}

QString scopedRules(QStringView s, const QString& scope)
{
    static const QStringList grouping
        = { u"media"_qs, u"supports"_qs, u"layer"_qs, u"container"_qs, u"document"_qs, u"-moz-document"_qs };
    const qsizetype n = s.size();
    QString out;
    for (qsizetype i = 0; i < n;) {
        const qsizetype start = i;
        int depth = 0;
        while (i < n) {
            const QChar c = s[i];
            if (c == u'(' || c == u'[') ++depth;
            if ((c == u')' || c == u']') && depth > 0) --depth;
            if (depth == 0 && (c == u'{' || c == u';' || c == u'}')) break;
            i = pastAtom(s, i);
        }
        const QStringView prelude = s.sliced(start, i - start);
        const QString name = atRuleName(prelude);
        if (i >= n) break;
        if (s[i] != u'{') {
            // An imported sheet would apply outside the scope.
            if (s[i] == u';' && name != u"import" && name != u"charset") {
                out += prelude;
                out += u';';
            }
            ++i;
            continue;
        }
        qsizetype end = i;
        for (int braces = 0; end < n;) {
            if (s[end] == u'{') ++braces;
            if (s[end] == u'}' && --braces == 0) break;
            end = pastAtom(s, end);
        }
        const QStringView inner = s.sliced(i + 1, std::max<qsizetype>(0, end - i - 1));
        if (name.isNull()) {
            out += scopedSelectors(prelude, scope);
            out += u'{';
            out += inner;
        } else if (grouping.contains(name)) {
            out += prelude;
            out += u'{';
            out += scopedRules(inner, scope);
        } else {
            out += prelude;
            out += u'{';
            out += inner;
        }
        out += u'}';
        i = end + 1;
    }
    return out;
}

} // namespace

namespace ReaderHTML {

QString scopedCSS(const QString& css, const QString& scope)
{
    return scopedRules(css, scope);
}

QString faithfulCSS(const QString& css, const QUrl& base, const QUrl& bundleDir)
{
    return CssRewriter(css, base, bundleDir).run();
}

} // namespace ReaderHTML
