#include "SpeechFakes.h"
#include "web/ScriptedHttpServer.h"

#include "speech/NaturalVoiceLibrary.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Kind = NaturalVoiceLibrary::Status::Kind;

struct ModelRelease {
    QMap<QString, QByteArray> files {
        { "model.onnx", QByteArray(300'000, 'm') },
        { "voices.bin", "voices" },
        { "tokens.txt", "a 1\n" },
    };

    QByteArray manifest(const QMap<QString, QByteArray>& claimed) const
    {
        QJsonArray entries;
        for (auto it = claimed.begin(); it != claimed.end(); ++it) {
            entries.append(QJsonObject { { "path", it.key() }, { "size", it.value().size() },
                { "sha256",
                    QString::fromLatin1(
                        QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex()) } });
        }
        return QJsonDocument(QJsonObject { { "files", entries } }).toJson();
    }

    void serve(ScriptedHttpServer& server, const QMap<QString, QByteArray>& served) const
    {
        server.route("/voices/manifest.json", ScriptedResponse::html(manifest(files), "application/json"));
        for (auto it = served.begin(); it != served.end(); ++it)
            server.route("/voices/" + it.key().toUtf8(),
                ScriptedResponse::html(it.value(), "application/octet-stream"));
    }
};

struct Library {
    QTemporaryDir home;
    ScriptedHttpServer server;
    QSettings defaults { home.filePath("defaults.ini"), QSettings::IniFormat };
    std::shared_ptr<FakeNeuralSynthesizer> synth = std::make_shared<FakeNeuralSynthesizer>();
    ModelRelease release;

    QString folder() const { return home.filePath("Voices/kokoro"); }

    std::unique_ptr<NaturalVoiceLibrary> make(std::optional<QString> unsupported = std::nullopt)
    {
        return std::make_unique<NaturalVoiceLibrary>(
            NaturalVoiceLibrary::Options { server.url("/voices/"), folder(), synth, unsupported, &defaults });
    }
    bool settle(NaturalVoiceLibrary& library)
    {
        return QTest::qWaitFor(
            [&] {
                const Kind k = library.status().kind();
                return k != Kind::downloading && k != Kind::preparing;
            },
            10'000);
    }
};

TEST(NaturalVoiceLibrary, DownloadsChecksAndInstallsTheModel)
{
    Library l;
    l.release.serve(l.server, l.release.files);
    auto library = l.make();
    EXPECT_EQ(library->status(), NaturalVoiceLibrary::Status::notInstalled());

    QList<NaturalVoiceLibrary::Status> seen;
    QObject::connect(library.get(), &NaturalVoiceLibrary::statusChanged, [&] { seen << library->status(); });
    library->install();
    EXPECT_EQ(library->status(), NaturalVoiceLibrary::Status::downloading(0));
    library->install(); // already running
    ASSERT_TRUE(l.settle(*library));
    EXPECT_EQ(library->status(), NaturalVoiceLibrary::Status::installed());
    EXPECT_TRUE(library->isReady());
    EXPECT_EQ(l.server.requestsFor("/voices/manifest.json").size(), 1);

    ASSERT_GE(seen.size(), 4);
    EXPECT_EQ(seen[seen.size() - 2], NaturalVoiceLibrary::Status::preparing());
    double last = 0;
    for (const auto& s : seen.first(seen.size() - 2)) {
        ASSERT_EQ(s.kind(), Kind::downloading);
        EXPECT_GE(s.fraction(), last);
        last = s.fraction();
    }
    EXPECT_DOUBLE_EQ(last, 1.0);
    EXPECT_TRUE(l.defaults.value(NaturalVoiceLibrary::installedKey).toBool());
    const QStringList left = QDir(l.folder()).entryList(QDir::Files);
    EXPECT_EQ(left, (QStringList { "manifest.json", "model.onnx", "tokens.txt", "voices.bin" }));

    EXPECT_TRUE(l.make()->isReady()); // the next process finds it on disk
}

TEST(NaturalVoiceLibrary, ADamagedFileFailsAndARetryStartsOver)
{
    Library l;
    auto served = l.release.files;
    served["voices.bin"] = "VOICES"; // same size, other content
    l.release.serve(l.server, served);
    auto library = l.make();
    library->install();
    ASSERT_TRUE(l.settle(*library));
    EXPECT_EQ(library->status(),
        NaturalVoiceLibrary::Status::failed("The voice model file \u201Cvoices.bin\u201D is damaged."));
    EXPECT_FALSE(QFile::exists(QDir(l.folder()).filePath("voices.bin")));
    EXPECT_FALSE(QFile::exists(QDir(l.folder()).filePath("voices.bin.part")));
    EXPECT_FALSE(l.defaults.contains(NaturalVoiceLibrary::installedKey));
    EXPECT_EQ(l.synth->synthesized, 0);

    l.release.serve(l.server, l.release.files);
    library->install();
    EXPECT_EQ(library->status(), NaturalVoiceLibrary::Status::downloading(0));
    ASSERT_TRUE(l.settle(*library));
    EXPECT_TRUE(library->isReady());
}

TEST(NaturalVoiceLibrary, FailuresLeaveTheVoicesNotInstalled)
{
    struct Case {
        const char* name;
        std::function<void(Library&)> arrange;
    };
    const QList<Case> cases {
        { "missing file",
            [](Library& l) {
                auto served = l.release.files;
                served.remove("tokens.txt");
                l.release.serve(l.server, served);
            } },
        { "longer file",
            [](Library& l) {
                auto served = l.release.files;
                served["tokens.txt"] += "extra";
                l.release.serve(l.server, served);
            } },
        { "no manifest", [](Library&) {} },
        { "path out of the folder",
            [](Library& l) {
                l.server.route("/voices/manifest.json",
                    ScriptedResponse::html(l.release.manifest({ { "../escape.txt", "x" },
                        { "model.onnx", "m" }, { "voices.bin", "v" }, { "tokens.txt", "t" } })));
                l.server.route("/escape.txt", ScriptedResponse::html("x"));
            } },
        { "initialisation fails",
            [](Library& l) {
                l.release.serve(l.server, l.release.files);
                l.synth->initializeFails = true;
            } },
    };
    for (const Case& c : cases) {
        Library l;
        c.arrange(l);
        auto library = l.make();
        library->install();
        ASSERT_TRUE(l.settle(*library)) << c.name;
        EXPECT_EQ(library->status().kind(), Kind::failed) << c.name;
        EXPECT_FALSE(library->status().message().isEmpty()) << c.name;
        EXPECT_FALSE(l.defaults.contains(NaturalVoiceLibrary::installedKey)) << c.name;
        EXPECT_FALSE(QFile::exists(l.home.filePath("Voices/escape.txt"))) << c.name;
        EXPECT_EQ(l.make()->status(), NaturalVoiceLibrary::Status::notInstalled()) << c.name;
    }
}

TEST(NaturalVoiceLibrary, TheOnDiskCheckNeedsTheFlagAndEveryFile)
{
    Library l;
    l.release.serve(l.server, l.release.files);
    auto library = l.make();
    library->install();
    ASSERT_TRUE(l.settle(*library));
    ASSERT_TRUE(library->isReady());

    l.defaults.setValue(NaturalVoiceLibrary::installedKey, false);
    EXPECT_EQ(l.make()->status(), NaturalVoiceLibrary::Status::notInstalled());
    l.defaults.setValue(NaturalVoiceLibrary::installedKey, true);
    QFile::remove(QDir(l.folder()).filePath("model.onnx"));
    EXPECT_EQ(l.make()->status(), NaturalVoiceLibrary::Status::notInstalled());
}

TEST(NaturalVoiceLibrary, UnsupportedStaysUnsupported)
{
    Library l;
    auto library = l.make("no library");
    EXPECT_EQ(library->status(), NaturalVoiceLibrary::Status::unsupported("no library"));
    library->install();
    EXPECT_EQ(library->status().kind(), Kind::unsupported);
    EXPECT_FALSE(library->isReady());
    EXPECT_TRUE(l.server.requests().isEmpty());
}

} // namespace
