#pragma once
// Why no article could be extracted from a page, with the message the user sees.
#include <QHash>
#include <QString>

class ArticleError {
public:
    enum class Kind { emptyPage, unparseable };

    static ArticleError emptyPage() { return ArticleError(Kind::emptyPage); }
    static ArticleError unparseable() { return ArticleError(Kind::unparseable); }

    Kind kind() const { return m_kind; }
    QString message() const
    {
        if (m_kind == Kind::emptyPage)
            return QStringLiteral("Couldn't find readable article text on that page. It may need JavaScript, "
                                  "a login, or a subscription.");
        return QStringLiteral("Couldn't read that page.");
    }

    bool operator==(const ArticleError&) const = default;

private:
    explicit ArticleError(Kind kind)
        : m_kind(kind)
    {
    }
    Kind m_kind;
};

inline size_t qHash(const ArticleError& error, size_t seed = 0)
{
    return qHash(int(error.kind()), seed);
}
