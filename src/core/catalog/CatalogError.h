#pragma once
// Why a catalogue operation failed, with the message the user sees.
#include <QString>

#include <utility>

class CatalogError {
public:
    enum class Kind { network, badResponse, noDownload, cancelled, fileSystem };

    static CatalogError network(const QString& description) { return { Kind::network, description }; }
    static CatalogError badResponse() { return { Kind::badResponse, {} }; }
    static CatalogError noDownload() { return { Kind::noDownload, {} }; }
    // The caller stopped the operation; not a failure to show.
    static CatalogError cancelled() { return { Kind::cancelled, {} }; }
    // The download folder could not be made or the file not moved into it.
    static CatalogError fileSystem(const QString& description) { return { Kind::fileSystem, description }; }

    Kind kind() const { return m_kind; }
    bool isCancelled() const { return m_kind == Kind::cancelled; }
    // The underlying description: never part of a network message, the whole file-system one.
    QString description() const { return m_description; }

    QString message() const;

    bool operator==(const CatalogError&) const = default;

private:
    CatalogError(Kind kind, QString description)
        : m_kind(kind)
        , m_description(std::move(description))
    {
    }

    Kind m_kind;
    QString m_description;
};
