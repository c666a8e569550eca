#pragma once
// Why no article could be extracted from a page, with the message the user sees.
#include <QHash>
#include <QString>

class ArticleError {
public:
    enum class Kind { emptyPage, unparseable, tooComplex };

    static ArticleError emptyPage() { return ArticleError(Kind::emptyPage); }
    static ArticleError unparseable() { return ArticleError(Kind::unparseable); }
    // The page's markup is past the parser's bounds; `reason` says which, as words after "because".
    static ArticleError tooComplex(QString reason)
    {
        return ArticleError(Kind::tooComplex, std::move(reason));
    }

    Kind kind() const { return m_kind; }
    QString message() const
    {
        if (m_kind == Kind::emptyPage)
            return QStringLiteral("Couldn't find readable article text on that page. It may need JavaScript, "
                                  "a login, or a subscription.");
        if (m_kind == Kind::tooComplex)
            return QStringLiteral("Couldn't read that page because ") + m_reason + u'.';
        return QStringLiteral("Couldn't read that page.");
    }

    bool operator==(const ArticleError&) const = default;

private:
    explicit ArticleError(Kind kind, QString reason = {})
        : m_kind(kind)
        , m_reason(std::move(reason))
    {
    }
    Kind m_kind;
    QString m_reason;
};

inline size_t qHash(const ArticleError& error, size_t seed = 0)
{
    return qHash(int(error.kind()), seed);
}
