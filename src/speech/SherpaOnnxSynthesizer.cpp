#include "speech/SherpaOnnxSynthesizer.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <memory>

namespace {

// Speaker ids of the catalogue voices in the model the voice library installs
// (kokoro-multi-lang-v1_0).
const QHash<QString, int>& speakers()
{
    static const QHash<QString, int> table {
        { "af_bella", 2 },
        { "af_heart", 3 },
        { "af_nicole", 6 },
        { "af_sarah", 9 },
        { "am_fenrir", 14 },
        { "am_michael", 16 },
        { "bf_emma", 21 },
        { "bm_george", 26 },
    };
    return table;
}

constexpr const char* systemEspeakData = "/usr/lib/x86_64-linux-gnu/espeak-ng-data";

} // namespace

SherpaOnnxSynthesizer::SherpaOnnxSynthesizer(QString modelFolder)
    : m_folder(std::move(modelFolder))
{
}

SherpaOnnxSynthesizer::~SherpaOnnxSynthesizer()
{
    if (m_tts) SherpaOnnxApi::functions()->destroyOfflineTts(m_tts);
}

QStringList SherpaOnnxSynthesizer::requiredFiles()
{
    return { QStringLiteral("model.onnx"), QStringLiteral("voices.bin"), QStringLiteral("tokens.txt") };
}

std::optional<int> SherpaOnnxSynthesizer::speakerId(const QString& voice)
{
    const auto it = speakers().constFind(voice);
    if (it == speakers().constEnd()) return std::nullopt;
    return *it;
}

std::expected<void, QString> SherpaOnnxSynthesizer::initialize()
{
    std::lock_guard lock(m_mutex);
    return load();
}

std::expected<void, QString> SherpaOnnxSynthesizer::load()
{
    if (m_tts) return {};
    const SherpaOnnxApi::Functions* api = SherpaOnnxApi::functions();
    if (!api) return std::unexpected(*SherpaOnnxApi::unsupportedReason());
    const QDir dir(m_folder);
    for (const QString& file : requiredFiles()) {
        if (!QFileInfo(dir.filePath(file)).isFile())
            return std::unexpected(QStringLiteral("The natural voice model is incomplete."));
    }
    const QByteArray model = QFile::encodeName(dir.filePath("model.onnx"));
    const QByteArray voices = QFile::encodeName(dir.filePath("voices.bin"));
    const QByteArray tokens = QFile::encodeName(dir.filePath("tokens.txt"));
    // The model's own pronunciation data where it ships it.
    const QString localData = dir.filePath("espeak-ng-data");
    const QByteArray data
        = QFile::encodeName(QFileInfo(localData).isDir() ? localData : QString(systemEspeakData));
    QStringList lexicons;
    for (const char* name : { "lexicon-us-en.txt", "lexicon-zh.txt" }) {
        if (QFileInfo(dir.filePath(name)).isFile()) lexicons << dir.filePath(name);
    }
    const QByteArray lexicon = QFile::encodeName(lexicons.join(u','));
    // The Chinese word list is only read when it is all there.
    const QString dictFolder = dir.filePath("dict");
    const QByteArray dict = QFileInfo(QDir(dictFolder).filePath("jieba.dict.utf8")).isFile()
        ? QFile::encodeName(dictFolder)
        : QByteArray();

    auto config = std::make_unique<SherpaOnnxApi::TtsConfigBlock>();
    std::memset(config.get(), 0, sizeof(SherpaOnnxApi::TtsConfigBlock));
    // Two where the process may use two processors; on one, a second thread only waits its turn
    // and spins for work in between.
    config->model.numThreads = std::clamp(QThread::idealThreadCount(), 1, 2);
    config->model.provider = "cpu";
    config->model.kokoro.model = model.constData();
    config->model.kokoro.voices = voices.constData();
    config->model.kokoro.tokens = tokens.constData();
    config->model.kokoro.dataDir = data.constData();
    config->model.kokoro.lengthScale = 1.0f;
    config->model.kokoro.lexicon = lexicon.constData();
    config->model.kokoro.dictDir = dict.constData();
    config->model.kokoro.lang = "en-us";
    // The library lets C++ exceptions of its runtime escape; one must not end the process.
    try {
        m_tts = api->createOfflineTts(config.get());
    } catch (...) {
        m_tts = nullptr;
    }
    if (!m_tts) return std::unexpected(QStringLiteral("The natural voice model could not be loaded."));
    if (api->sampleRate(m_tts) != 24'000) {
        api->destroyOfflineTts(m_tts);
        m_tts = nullptr;
        return std::unexpected(QStringLiteral("The natural voice model has an unexpected sample rate."));
    }
    m_speakers = api->numSpeakers(m_tts);
    return {};
}

std::expected<std::vector<float>, QString> SherpaOnnxSynthesizer::synthesize(
    const QString& text, const QString& voice, float speed)
{
    std::lock_guard lock(m_mutex);
    if (const auto loaded = load(); !loaded) return std::unexpected(loaded.error());
    const SherpaOnnxApi::Functions* api = SherpaOnnxApi::functions();
    int sid = speakerId(voice).value_or(0);
    if (sid >= m_speakers) sid = 0;
    const QByteArray utf8 = text.toUtf8();
    const SherpaOnnxApi::GeneratedAudio* audio = nullptr;
    try {
        audio = api->generate(m_tts, utf8.constData(), sid, speed);
    } catch (...) {
        audio = nullptr;
    }
    if (!audio) return std::unexpected(QStringLiteral("The natural voice could not speak this text."));
    std::vector<float> samples;
    if (audio->samples && audio->n > 0) samples.assign(audio->samples, audio->samples + audio->n);
    api->destroyGeneratedAudio(audio);
    return samples;
}
