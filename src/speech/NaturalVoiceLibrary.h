#pragma once
// Whether the neural voices are on this machine, and their installation: the model files are
// downloaded with progress into the app's data folder, each checked by size and SHA-256 before
// the synthesiser may load it. One instance serves the process.
#include "speech/NeuralSynthesizer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QSettings;

class NaturalVoiceLibrary : public QObject {
    Q_OBJECT

public:
    class Status {
    public:
        enum class Kind { unsupported, downloading, failed, notInstalled, preparing, installed };

        static Status unsupported(QString reason) { return { Kind::unsupported, 0, std::move(reason) }; }
        static Status downloading(double fraction) { return { Kind::downloading, fraction, {} }; }
        static Status failed(QString message) { return { Kind::failed, 0, std::move(message) }; }
        static Status notInstalled() { return { Kind::notInstalled, 0, {} }; }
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
        QUrl baseUrl; // the folder "manifest.json" and the model files are fetched from
        QString folder; // where the model files are installed
        std::shared_ptr<NeuralSynthesizer> synthesizer;
        std::optional<QString> unsupportedReason;
        QSettings* defaults = nullptr; // the user defaults; the application's own when null
        QNetworkAccessManager* network = nullptr; // a private one when null
    };

    static constexpr const char* installedKey = "tomelio.naturalVoicesInstalled";

    explicit NaturalVoiceLibrary(Options options, QObject* parent = nullptr);
    ~NaturalVoiceLibrary() override;

    static NaturalVoiceLibrary& shared();
    // The one synthesiser over the installed model.
    static std::shared_ptr<NeuralSynthesizer> manager();
    static QString defaultFolder();

    Status status() const { return m_status; }
    bool isReady() const { return m_status.kind() == Status::Kind::installed; }
    // Starts an installation unless one runs or the voices are installed or unsupported.
    void install();

signals:
    void statusChanged();

private:
    struct ModelFile {
        QString path;
        qint64 size = 0;
        QByteArray sha256; // lower-case hex
    };

    bool isInstalledOnDisk() const;
    void setStatus(Status status);
    QCoro::Task<> run();
    QCoro::Task<std::expected<QList<ModelFile>, QString>> fetchManifest();
    QCoro::Task<std::expected<void, QString>> fetchFile(
        const ModelFile& file, qint64 doneBefore, qint64 total);

    Options m_options;
    std::unique_ptr<QSettings> m_ownDefaults;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    Status m_status = Status::notInstalled();
    bool m_installing = false;
};
