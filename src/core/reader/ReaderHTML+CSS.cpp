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

} // namespace

namespace ReaderHTML {

QString faithfulCSS(const QString& css, const QUrl& base, const QUrl& bundleDir)
{
    return CssRewriter(css, base, bundleDir).run();
}

} // namespace ReaderHTML
