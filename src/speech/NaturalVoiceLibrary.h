#pragma once
// Whether the neural voices are on this machine, and their installation: the speech library's
// published model archive is looked up in its GitHub release, downloaded over HTTPS with
// progress, checked against the size and SHA-256 the release lists, unpacked safely into a
// staging folder and moved into place whole. One instance serves the process.
#include "speech/ModelArchive.h"
#include "speech/NeuralSynthesizer.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QSettings;

class NaturalVoiceLibrary : public QObject {
    Q_OBJECT

public:
    class Status {
    public:
        enum class Kind { unsupported, downloading, failed, notInstalled, installing, preparing, installed };

        static Status unsupported(QString reason) { return { Kind::unsupported, 0, std::move(reason) }; }
        static Status downloading(double fraction) { return { Kind::downloading, fraction, {} }; }
        static Status failed(QString message) { return { Kind::failed, 0, std::move(message) }; }
        static Status notInstalled() { return { Kind::notInstalled, 0, {} }; }
        // The downloaded archive is being unpacked.
        static Status installing() { return { Kind::installing, 0, {} }; }
        static Status preparing() { return { Kind::preparing, 0, {} }; }
        static Status installed() { return { Kind::installed, 0, {} }; }

        Kind kind() const { return m_kind; }
        double fraction() const { return m_fraction; } // downloading
        QString message() const { return m_message; } // unsupported, failed

        bool operator==(const Status&) const = default;

    private:
        Status(Kind kind, double fraction, QString message)
            : m_kind(kind)
            , m_fraction(fraction)
            , m_message(std::move(message))
        {
        }
        Kind m_kind;
        double m_fraction;
        QString m_message;
    };

    struct Options {
        QUrl releaseUrl; // the GitHub API address of the release that holds the model archive
        QString assetName; // the archive's name in that release
        QString folder; // where the model is installed
        std::shared_ptr<NeuralSynthesizer> synthesizer;
        std::optional<QString> unsupportedReason;
        // Whether the speech library can run here (its reason when not), asked away from the GUI
        // thread at creation: loading the library takes a while.
        std::function<std::optional<QString>()> supportCheck;
        QSettings* defaults = nullptr; // the user defaults; the application's own when null
        QNetworkAccessManager* network = nullptr; // a private one when null
        // Bytes free on the disk that holds a folder; the system's answer when null.
        std::function<qint64(const QString& folder)> freeSpace;
        ModelArchive::Limits archiveLimits;
    };

    static constexpr const char* installedKey = "tomelio.naturalVoicesInstalled";

    explicit NaturalVoiceLibrary(Options options, QObject* parent = nullptr);
    ~NaturalVoiceLibrary() override;

    static NaturalVoiceLibrary& shared();
    // The one synthesiser over the installed model.
    static std::shared_ptr<NeuralSynthesizer> manager();
    static QString defaultFolder();
    // Removes, off the GUI thread, what an installation into `folder` that never finished left
    // beside it: the partial download and the staging folder. Voices moved aside to be
    // replaced are moved back, never removed. Started at start-up; while one runs, later callers
    // for the same folder get the same one. It gives up when the application quits.
    static QFuture<void> cleanUpInterruptedInstall(const QString& folder);

    Status status() const { return m_status; }
    bool isReady() const { return m_status.kind() == Status::Kind::installed; }
    // The creation's support check is still under way: the status may yet become unsupported.
    bool isChecking() const { return m_checking; }
    // Calls `then` on the GUI thread once the support check has answered (at once when it has).
    void whenChecked(std::function<void()> then);
    // Starts an installation unless one runs or the voices are installed or unsupported.
    void install();

signals:
    void statusChanged();

private:
    // The archive as the release lists it.
    struct Asset {
        QUrl url;
        qint64 size = 0;
        QByteArray sha256; // lower-case hex
    };

    bool isInstalledOnDisk() const;
    // Stops an unpack under way and removes the download and the staging folder; for quitting,
    // when the installation's task will not run again.
    void abandonInstall();
    void setStatus(Status status);
    QCoro::Task<> run();
    QCoro::Task<std::expected<void, QString>> installModel();
    QCoro::Task<std::expected<Asset, QString>> findAsset();
    // A JSON answer of the release API (a plain struct: a QByteArray in a task's expected trips g++ 12).
    struct JsonBody {
        QByteArray bytes;
    };
    QCoro::Task<std::expected<JsonBody, QString>> fetchJson(const QUrl& url);
    QCoro::Task<std::expected<void, QString>> download(const Asset& asset, QIODevice& file);
    QNetworkReply* get(const QUrl& url);

    Options m_options;
    std::unique_ptr<QSettings> m_ownDefaults;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    Status m_status = Status::notInstalled();
    bool m_installing = false;
    bool m_checking = false;
    QFuture<std::optional<QString>> m_supportCheck;
    std::vector<std::function<void()>> m_afterCheck;
    // What an earlier installation left is removed before a new one writes beside the voices.
    QFuture<void> m_cleanUp;
    // The installation under way: its download, and its unpack with the flag that stops it.
    QString m_downloadPath;
    QFuture<std::expected<void, QString>> m_unpacking;
    std::shared_ptr<std::atomic<bool>> m_stopUnpacking;
};
