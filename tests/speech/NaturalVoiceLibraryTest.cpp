#include "ModelRelease.h"
#include "SpeechFakes.h"
#include "TinyKokoroModel.h"
#include "common/Patience.h"
#include "web/ScriptedHttpServer.h"

#include "speech/NaturalVoiceLibrary.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using Kind = NaturalVoiceLibrary::Status::Kind;
using Status = NaturalVoiceLibrary::Status;

struct Library {
    QTemporaryDir home;
    ModelRelease release;
    QSettings defaults { home.filePath("defaults.ini"), QSettings::IniFormat };
    std::shared_ptr<FakeNeuralSynthesizer> synth = std::make_shared<FakeNeuralSynthesizer>();
    qint64 freeSpace = qint64(1) << 40;
    ModelArchive::Limits limits;

    QString voices() const { return home.filePath("Voices"); }
    QString folder() const { return home.filePath("Voices/kokoro"); }

    std::unique_ptr<NaturalVoiceLibrary> make(std::optional<QString> unsupported = std::nullopt)
    {
        NaturalVoiceLibrary::Options options;
        options.releaseUrl = release.releaseUrl();
        options.assetName = ModelRelease::assetName;
        options.folder = folder();
        options.synthesizer = synth;
        options.unsupportedReason = unsupported;
        options.defaults = &defaults;
        options.freeSpace = [this](const QString&) { return freeSpace; };
        options.archiveLimits = limits;
        return std::make_unique<NaturalVoiceLibrary>(options);
    }
    bool settle(NaturalVoiceLibrary& library)
    {
        return QTest::qWaitFor(
            [&] {
                const Kind k = library.status().kind();
                return k != Kind::downloading && k != Kind::installing && k != Kind::preparing;
            },
            testsupport::patienceMs);
    }
    // Every file and folder below Voices, relative to it.
    QStringList voicesContent() const
    {
        QStringList found;
        QDirIterator it(voices(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(voices()).relativeFilePath(it.next());
        found.sort();
        return found;
    }
};

TEST(NaturalVoiceLibrary, InstallsThePublishedArchiveCheckedAgainstTheRelease)
{
    Library l;
    auto library = l.make();
    EXPECT_EQ(library->status(), Status::notInstalled());

    QList<Status> seen;
    QObject::connect(library.get(), &NaturalVoiceLibrary::statusChanged, [&] { seen << library->status(); });
    library->install();
    EXPECT_EQ(library->status(), Status::downloading(0));
    library->install(); // already running
    ASSERT_TRUE(l.settle(*library));
    ASSERT_EQ(library->status(), Status::installed()) << library->status().message().toStdString();
    EXPECT_TRUE(library->isReady());

    // The assets were paged through, 100 at a time.
    EXPECT_EQ(l.release.server.requestsFor(ModelRelease::assetsPath).size(), 2);
    EXPECT_EQ(l.release.server.requestsFor(ModelRelease::assetsPath).value(1).target,
        QByteArray(ModelRelease::assetsPath) + "?per_page=100&page=2");
    ASSERT_GE(seen.size(), 4);
    EXPECT_EQ(seen[seen.size() - 3], Status::installing());
    EXPECT_EQ(seen[seen.size() - 2], Status::preparing());
    double last = 0;
    for (const Status& s : seen.first(seen.size() - 3)) {
        ASSERT_EQ(s.kind(), Kind::downloading);
        EXPECT_GE(s.fraction(), last);
        last = s.fraction();
    }
    EXPECT_DOUBLE_EQ(last, 1.0);
    EXPECT_TRUE(l.defaults.value(NaturalVoiceLibrary::installedKey).toBool());

    // The archive's top folder is dropped; nothing but the model is left behind.
    EXPECT_EQ(l.voicesContent(),
        (QStringList { "kokoro", "kokoro/dict", "kokoro/dict/jieba.dict.utf8", "kokoro/espeak-ng-data",
            "kokoro/espeak-ng-data/phontab", "kokoro/espeak-ng-data/voices", "kokoro/lexicon-us-en.txt",
            "kokoro/lexicon-zh.txt", "kokoro/model.onnx", "kokoro/tokens.txt", "kokoro/voices.bin" }));
    QFile model(QDir(l.folder()).filePath("model.onnx"));
    ASSERT_TRUE(model.open(QIODevice::ReadOnly));
    EXPECT_EQ(model.readAll(), tinykokoro::model());

    EXPECT_TRUE(l.make()->isReady()); // the next process finds it on disk
}

TEST(NaturalVoiceLibrary, InstallsNothingThatDiffersFromThePublishedAsset)
{
    using Type = TarEntry::Type;
    const QString top = "kokoro-multi-lang-v1_0/";
    const auto withEntry = [&](TarEntry extra) {
        QList<TarEntry> entries = tarball::modelLayout();
        entries.append(extra);
        return tarball::build(entries);
    };
    struct Case {
        const char* name;
        std::function<void(Library&)> arrange;
        QString message; // part of the failure message
    };
    const QList<Case> cases {
        { "size differs",
            [](Library& l) {
                l.release.asset["size"] = l.release.archive.size() + 1;
                l.release.publish();
            },
            "differs from the published one" },
        { "digest differs",
            [](Library& l) {
                l.release.asset["digest"] = "sha256:" + QString(64, u'0');
                l.release.publish();
            },
            "differs from the published one" },
        { "same size, other bytes",
            [](Library& l) {
                QByteArray other = l.release.archive;
                other[other.size() / 2] = char(other[other.size() / 2] ^ 1);
                l.release.serve(other);
            },
            "differs from the published one" },
        { "no digest",
            [](Library& l) {
                l.release.asset.remove("digest");
                l.release.publish();
            },
            "no published SHA-256" },
        { "not in the release",
            [](Library& l) {
                l.release.asset["name"] = "kokoro-en-v0_19.tar.bz2";
                l.release.publish();
            },
            "does not hold" },
        { "plain download address",
            [](Library& l) {
                l.release.asset["browser_download_url"] = "http://127.0.0.1:1/model.tar.bz2";
                l.release.publish();
            },
            "secure connection" },
        { "redirect to plain HTTP",
            [](Library& l) {
                ScriptedResponse redirect;
                redirect.status = 302;
                redirect.headers = { { "Location", "http://127.0.0.1:1/objects/model" } };
                l.release.server.route(ModelRelease::downloadPath, redirect);
            },
            "secure connection" },
        { "no space", [](Library& l) { l.freeSpace = 1000; }, "Not enough free disk space" },
        { "absolute path",
            [&](Library& l) {
                l.release.replaceArchive(withEntry({ l.home.filePath("escape.txt"), "x", Type::file, {} }));
            },
            "outside its folder" },
        { "parent path",
            [&](Library& l) {
                l.release.replaceArchive(withEntry({ top + "../../escape.txt", "x", Type::file, {} }));
            },
            "outside its folder" },
        { "symbolic link",
            [&](Library& l) {
                l.release.replaceArchive(withEntry({ top + "link", {}, Type::symlink, "/etc/passwd" }));
            },
            "links" },
        { "hard link",
            [&](Library& l) {
                l.release.replaceArchive(withEntry({ top + "link", {}, Type::hardlink, "/etc/passwd" }));
            },
            "links" },
        { "too many entries",
            [&](Library& l) {
                l.limits.maxEntries = 5;
                l.release.replaceArchive(tarball::build(tarball::modelLayout()));
            },
            "too many files" },
        { "too large when unpacked",
            [&](Library& l) {
                l.limits.maxBytes = 1000;
                l.release.replaceArchive(tarball::build(tarball::modelLayout()));
            },
            "larger than allowed" },
        { "a second top folder",
            [&](Library& l) {
                l.release.replaceArchive(withEntry({ "other/voices.bin", "x", Type::file, {}, 0 }));
            },
            "outside its folder" },
        { "model file missing",
            [&](Library& l) {
                QList<TarEntry> entries = tarball::modelLayout();
                entries.removeIf([](const TarEntry& e) { return e.path.endsWith("voices.bin"); });
                l.release.replaceArchive(tarball::build(entries));
            },
            "voices.bin" },
        { "not an archive", [](Library& l) { l.release.replaceArchive(QByteArray(5000, 'x')); }, "damaged" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library l;
        c.arrange(l);
        auto library = l.make();
        library->install();
        ASSERT_TRUE(l.settle(*library));
        EXPECT_EQ(library->status().kind(), Kind::failed);
        EXPECT_TRUE(library->status().message().contains(c.message))
            << library->status().message().toStdString();
        EXPECT_FALSE(l.defaults.contains(NaturalVoiceLibrary::installedKey));
        // Nothing is installed, and nothing is left behind: no staging folder, no partial download.
        EXPECT_TRUE(l.voicesContent().isEmpty()) << l.voicesContent().join(' ').toStdString();
        EXPECT_FALSE(QFile::exists(l.home.filePath("escape.txt")));
        EXPECT_EQ(l.synth->synthesized, 0);
        EXPECT_EQ(l.make()->status(), Status::notInstalled());
    }
}

TEST(NaturalVoiceLibrary, AnInterruptedDownloadFailsCleanlyAndARetryStartsOver)
{
    Library l;
    ScriptedResponse cut = ScriptedResponse::html(l.release.archive, "application/octet-stream");
    cut.sendBytes = l.release.archive.size() / 2;
    cut.after = ScriptedResponse::After::Close;
    l.release.server.route("/objects/model", cut);
    auto library = l.make();
    library->install();
    ASSERT_TRUE(l.settle(*library));
    EXPECT_EQ(library->status().kind(), Kind::failed);
    EXPECT_TRUE(library->status().message().startsWith("The download was interrupted"))
        << library->status().message().toStdString();
    EXPECT_TRUE(l.voicesContent().isEmpty()) << l.voicesContent().join(' ').toStdString();

    l.release.serve(l.release.archive);
    library->install();
    EXPECT_EQ(library->status(), Status::downloading(0));
    ASSERT_TRUE(l.settle(*library));
    EXPECT_TRUE(library->isReady()) << library->status().message().toStdString();
}

// Quitting ends the installation's task for good: whatever it had made must go with it.
TEST(NaturalVoiceLibrary, AnInstallEndedDuringTheUnpackLeavesNothing)
{
    Library l;
    // Large enough when unpacked that the unpack is still running when the library goes.
    QList<TarEntry> entries = tarball::modelLayout();
    entries.append({ "kokoro-multi-lang-v1_0/large.bin", QByteArray(96 * 1024 * 1024, '\0'),
        TarEntry::Type::file, {}, 0 });
    l.release.replaceArchive(tarball::build(entries));
    auto library = l.make();
    bool unpacking = false;
    QObject::connect(library.get(), &NaturalVoiceLibrary::statusChanged,
        [&] { unpacking = library->status() == Status::installing(); });
    library->install();
    ASSERT_TRUE(QTest::qWaitFor([&] { return unpacking; }, testsupport::patienceMs))
        << library->status().message().toStdString();
    QTest::qWait(20);
    library.reset();
    EXPECT_TRUE(l.voicesContent().isEmpty()) << l.voicesContent().join(' ').toStdString();
    EXPECT_FALSE(l.defaults.contains(NaturalVoiceLibrary::installedKey));
}

TEST(NaturalVoiceLibrary, AStartRemovesWhatAnUnfinishedInstallLeftButNotTheVoices)
{
    const auto write = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    };
    for (const bool swapCut : { false, true }) {
        SCOPED_TRACE(swapCut ? "stopped while swapping folders" : "stopped while unpacking");
        Library l;
        {
            auto library = l.make();
            library->install();
            ASSERT_TRUE(l.settle(*library));
            ASSERT_TRUE(library->isReady());
        }
        ASSERT_TRUE(write(l.voices() + "/kokoro-Ab12Cd.download"));
        ASSERT_TRUE(write(l.voices() + "/kokoro.staging/model.onnx"));
        ASSERT_TRUE(write(l.voices() + "/unrelated.txt"));
        // Cut between moving the installed voices aside and moving the new ones in.
        if (swapCut) {
            ASSERT_TRUE(QDir().rename(l.folder(), l.folder() + ".previous"));
        }

        // At start-up, before the library is first used.
        const QFuture<void> cleanUp = NaturalVoiceLibrary::cleanUpInterruptedInstall(l.folder());
        ASSERT_TRUE(QTest::qWaitFor([&] { return cleanUp.isFinished(); }, testsupport::patienceMs));
        const QStringList left = l.voicesContent();
        EXPECT_TRUE(left.contains("kokoro/model.onnx")) << left.join(' ').toStdString();
        EXPECT_TRUE(left.contains("unrelated.txt"));
        EXPECT_FALSE(left.contains("kokoro-Ab12Cd.download"));
        EXPECT_FALSE(std::ranges::any_of(left, [](const QString& p) { return p.startsWith("kokoro."); }))
            << left.join(' ').toStdString();
        EXPECT_TRUE(l.make()->isReady());
    }
}

TEST(NaturalVoiceLibrary, TheOnDiskCheckNeedsTheFlagAndEveryModelFile)
{
    Library l;
    auto library = l.make();
    library->install();
    ASSERT_TRUE(l.settle(*library));
    ASSERT_TRUE(library->isReady());

    l.defaults.setValue(NaturalVoiceLibrary::installedKey, false);
    EXPECT_EQ(l.make()->status(), Status::notInstalled());
    l.defaults.setValue(NaturalVoiceLibrary::installedKey, true);
    QFile::remove(QDir(l.folder()).filePath("model.onnx"));
    EXPECT_EQ(l.make()->status(), Status::notInstalled());
}

TEST(NaturalVoiceLibrary, AFailedInitialisationLeavesTheFlagUnset)
{
    Library l;
    l.synth->initializeFails = true;
    auto library = l.make();
    library->install();
    ASSERT_TRUE(l.settle(*library));
    EXPECT_EQ(library->status(), Status::failed("no model"));
    EXPECT_FALSE(l.defaults.contains(NaturalVoiceLibrary::installedKey));
    EXPECT_EQ(l.make()->status(), Status::notInstalled());
}

// Offline, the site cannot be reached at all: the message says so and what to do, rather than
// pass on the transport's own words.
TEST(NaturalVoiceLibrary, NoConnectionIsSaidPlainly)
{
    Library l;
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    auto library = [&] {
        NaturalVoiceLibrary::Options options;
        options.releaseUrl = QUrl(QStringLiteral("https://127.0.0.1:%1/release").arg(port));
        options.assetName = ModelRelease::assetName;
        options.folder = l.folder();
        options.synthesizer = l.synth;
        options.defaults = &l.defaults;
        options.freeSpace = [](const QString&) { return qint64(1) << 40; };
        return std::make_unique<NaturalVoiceLibrary>(options);
    }();
    library->install();
    ASSERT_TRUE(l.settle(*library));
    EXPECT_EQ(library->status(),
        Status::failed(QStringLiteral(
            "There is no connection to the voice model's site. Check your connection and try again later.")));
    EXPECT_TRUE(l.voicesContent().isEmpty());
}

// Loading the speech library takes a while: the check runs away from the GUI thread, the status
// comes from the disk meanwhile, and an install started during it waits for its answer.
TEST(NaturalVoiceLibrary, TheSupportCheckRunsAwayFromTheGuiThread)
{
    for (const std::optional<QString>& reason :
        { std::optional<QString>(), std::optional<QString>("no library") }) {
        Library l;
        std::atomic<QThread*> checkedOn = nullptr;
        auto library = [&] {
            NaturalVoiceLibrary::Options options;
            options.releaseUrl = l.release.releaseUrl();
            options.assetName = ModelRelease::assetName;
            options.folder = l.folder();
            options.synthesizer = l.synth;
            options.defaults = &l.defaults;
            options.freeSpace = [](const QString&) { return qint64(1) << 40; };
            options.supportCheck = [&checkedOn, reason] {
                checkedOn = QThread::currentThread();
                return reason;
            };
            return std::make_unique<NaturalVoiceLibrary>(options);
        }();
        EXPECT_TRUE(library->isChecking());
        EXPECT_EQ(library->status(), Status::notInstalled());
        bool told = false;
        library->whenChecked([&] { told = true; });
        library->install();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !library->isChecking(); }, testsupport::patienceMs));
        EXPECT_TRUE(told);
        EXPECT_NE(checkedOn.load(), nullptr);
        EXPECT_NE(checkedOn.load(), QThread::currentThread());
        ASSERT_TRUE(l.settle(*library));
        if (reason) {
            EXPECT_EQ(library->status(), Status::unsupported(*reason));
            EXPECT_TRUE(l.release.server.requests().isEmpty());
        } else {
            EXPECT_TRUE(library->isReady());
        }
    }
}

TEST(NaturalVoiceLibrary, UnsupportedStaysUnsupported)
{
    Library l;
    auto library = l.make("no library");
    EXPECT_EQ(library->status(), Status::unsupported("no library"));
    library->install();
    EXPECT_EQ(library->status().kind(), Kind::unsupported);
    EXPECT_FALSE(library->isReady());
    EXPECT_TRUE(l.release.server.requests().isEmpty());
}

} // namespace
