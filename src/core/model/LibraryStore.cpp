#include "core/model/LibraryStore.h"

#include "core/AppInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

QString StoreError::message() const
{
    switch (kind) {
    case Kind::noDataFolder:
        return QStringLiteral("No folder for user data was found.");
    case Kind::folder:
        return QStringLiteral("Could not create the data folder: ") + detail;
    case Kind::encoding:
        return QStringLiteral("Could not encode the state: ") + detail;
    case Kind::write:
        return QStringLiteral("Could not write the state file: ") + detail;
    case Kind::read:
        return QStringLiteral("Could not read the state file: ") + detail;
    case Kind::unreadable:
        return QStringLiteral("The state file is unreadable: ") + detail;
    case Kind::preserve:
        return QStringLiteral("Could not move the unreadable state file aside: ") + detail;
    }
    return detail;
}

LibraryStore::LibraryStore(QString baseURL)
    : m_baseURL(std::move(baseURL))
{
}

std::expected<LibraryStore, StoreError> LibraryStore::defaultStore()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        return std::unexpected(StoreError { StoreError::Kind::noDataFolder, {} });
    return LibraryStore(QDir(data).filePath(AppInfo::name()));
}

QString LibraryStore::stateURL() const
{
    return QDir(m_baseURL).filePath(QStringLiteral("state.json"));
}

std::expected<std::optional<PersistedState>, StoreError> LibraryStore::load()
{
    const QString path = stateURL();
    if (!QFileInfo::exists(path)) return std::optional<PersistedState>();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_foundUnreadable = true;
        return std::unexpected(StoreError { StoreError::Kind::read, file.errorString() });
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_foundUnreadable = true;
        return std::unexpected(StoreError { StoreError::Kind::read, file.errorString() });
    }
    auto state = StateCodec::decode(bytes);
    if (!state) {
        m_foundUnreadable = true;
        return std::unexpected(StoreError { StoreError::Kind::unreadable, state.error().message() });
    }
    m_foundUnreadable = false;
    return std::optional<PersistedState>(std::move(*state));
}

std::expected<void, StoreError> LibraryStore::preserveUnreadable()
{
    const QString path = stateURL();
    if (!QFileInfo::exists(path)) {
        m_foundUnreadable = false;
        return {};
    }
    const QString stem = path + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // QFile::rename never replaces an existing file, so an earlier copy is never lost.
    for (int n = 0; n < 1000; ++n) {
        const QString target = n == 0 ? stem : stem + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(target)) continue;
        if (QFile::rename(path, target)) {
            m_foundUnreadable = false;
            return {};
        }
    }
    return std::unexpected(StoreError { StoreError::Kind::preserve, path });
}

std::expected<void, StoreError> LibraryStore::save(const PersistedState& state)
{
    if (!QDir().mkpath(m_baseURL)) return std::unexpected(StoreError { StoreError::Kind::folder, m_baseURL });
    auto bytes = StateCodec::encode(state);
    if (!bytes) return std::unexpected(StoreError { StoreError::Kind::encoding, bytes.error() });
    if (m_foundUnreadable) {
        if (auto moved = preserveUnreadable(); !moved) return moved;
    }
    QSaveFile file(stateURL());
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(StoreError { StoreError::Kind::write, file.errorString() });
    if (file.write(*bytes) != bytes->size() || !file.commit())
        return std::unexpected(StoreError { StoreError::Kind::write, file.errorString() });
    return {};
}
