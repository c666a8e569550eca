#pragma once
// Why a web article's page could not be fetched, with the message the user sees.
#include <QString>

#include <utility>

class ArticleFetchError {
public:
    enum class Kind { badStatus, network, invalidURL, notHTML, tooLarge, cancelled };

    static ArticleFetchError badStatus(int code) { return { Kind::badStatus, code, {} }; }
    static ArticleFetchError network(const QString& description) { return { Kind::network, 0, description }; }
    static ArticleFetchError invalidURL() { return { Kind::invalidURL, 0, {} }; }
    static ArticleFetchError notHTML() { return { Kind::notHTML, 0, {} }; }
    static ArticleFetchError tooLarge() { return { Kind::tooLarge, 0, {} }; }
    // The caller stopped the request; not a failure to show.
    static ArticleFetchError cancelled() { return { Kind::cancelled, 0, {} }; }

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_status; }
    // The transport's own description; never shown to the user.
    QString networkDescription() const { return m_description; }
    bool isCancelled() const { return m_kind == Kind::cancelled; }

    QString message() const;

    bool operator==(const ArticleFetchError&) const = default;

private:
    ArticleFetchError(Kind kind, int status, QString description)
        : m_kind(kind)
        , m_status(status)
        , m_description(std::move(description))
    {
    }

    Kind m_kind;
    int m_status;
    QString m_description;
};
