#include "core/model/LibraryStore.h"

#include "core/AppInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <unistd.h>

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
    auto readFailed = [this](QString detail) {
        m_foundUnreadable = true;
        return std::unexpected(StoreError { StoreError::Kind::read, std::move(detail) });
    };
    // The file is copied first into one of the app's own that no other program can reach, and
    // read from there: the books' texts are read back from that copy when they are needed, so
    // whatever is done to the state file later costs none of them. Without room for such a file
    // they are kept in memory instead.
    std::shared_ptr<TextFile> texts = TextFile::create(m_baseURL);
    std::expected<QByteArray, QString> mapped = std::unexpected(QString());
    if (texts && texts->copyFrom(file.handle())) mapped = texts->map();
    if (!mapped) texts.reset();
    Decoded<PersistedState> state = std::unexpected(DecodeError {});
    if (texts) {
        state = StateCodec::decode(*mapped, texts);
        TextFile::unmap(*mapped);
    } else {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) return readFailed(file.errorString());
        state = StateCodec::decode(bytes);
    }
    if (!state) {
        m_foundUnreadable = true;
        return std::unexpected(StoreError { StoreError::Kind::unreadable, state.error().message() });
    }
    m_foundUnreadable = false;
    if (texts) m_texts = std::move(texts);
    return std::optional<PersistedState>(std::move(*state));
}

std::expected<std::optional<QString>, StoreError> LibraryStore::moveUnreadableAside()
{
    const QString path = stateURL();
    if (!m_foundUnreadable || !QFileInfo::exists(path)) {
        m_foundUnreadable = false;
        return std::nullopt;
    }
    const QString stem = path + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // QFile::rename never replaces an existing file, so an earlier copy is never lost.
    for (int n = 0; n < 1000; ++n) {
        const QString target = n == 0 ? stem : stem + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(target)) continue;
        if (QFile::rename(path, target)) {
            m_foundUnreadable = false;
            return target;
        }
    }
    return std::unexpected(StoreError { StoreError::Kind::preserve, path });
}

bool LibraryStore::flushTexts()
{
    return m_texts && m_texts->flushSome(qsizetype(8) << 20);
}

std::expected<void, StoreError> LibraryStore::save(const PersistedState& state)
{
    if (!QDir().mkpath(m_baseURL)) return std::unexpected(StoreError { StoreError::Kind::folder, m_baseURL });
    auto layout = StateCodec::layout(state);
    if (!layout) return std::unexpected(StoreError { StoreError::Kind::encoding, layout.error() });
    if (auto moved = moveUnreadableAside(); !moved) return std::unexpected(moved.error());
    // Texts imported since are kept in the app's own file as they are written out.
    if (!m_texts) m_texts = TextFile::create(m_baseURL);
    QSaveFile file(stateURL());
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(StoreError { StoreError::Kind::write, file.errorString() });
    // Each piece goes straight to its place in the new file from the thread that encoded it.
    std::atomic<int> failure = 0;
    QString unreadable;
    const bool written = layout->write(
        [fd = file.handle(), &failure](qsizetype at, QByteArrayView bytes) {
            const int error = writeAt(fd, at, bytes);
            if (error != 0) failure = error;
            return error == 0;
        },
        &unreadable, m_texts);
    if (!written) {
        file.cancelWriting();
        if (!unreadable.isEmpty()) return std::unexpected(StoreError { StoreError::Kind::read, unreadable });
        return std::unexpected(StoreError { StoreError::Kind::write, qt_error_string(failure) });
    }
    if (!file.commit()) return std::unexpected(StoreError { StoreError::Kind::write, file.errorString() });
    return {};
}
