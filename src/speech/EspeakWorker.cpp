#include "speech/EspeakWorker.h"

#include "core/ProcessMemory.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent>

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>

namespace {

struct Collector {
    std::vector<qint16> samples;
    std::vector<espeak_EVENT> words;
};

int collect(short* wav, int count, espeak_EVENT* events)
{
    if (!events) return 0;
    auto* collector = static_cast<Collector*>(events->user_data);
    if (!collector) return 0;
    if (wav && count > 0) collector->samples.insert(collector->samples.end(), wav, wav + count);
    for (espeak_EVENT* e = events; e->type != espeakEVENT_LIST_TERMINATED; ++e) {
        if (e->type == espeakEVENT_WORD) collector->words.push_back(*e);
    }
    return 0;
}

// UTF-16 offset of every code point of the text, followed by the text's length.
std::vector<qsizetype> codePointStarts(const QString& text)
{
    std::vector<qsizetype> starts;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())) starts.push_back(i);
    }
    starts.push_back(text.size());
    return starts;
}

} // namespace

EspeakWorker& EspeakWorker::instance()
{
    static EspeakWorker worker;
    return worker;
}

EspeakWorker::EspeakWorker()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
    // First on the worker, and apart from espeak-ng's start-up: that start-up asks the sound
    // server whether it answers (through pcaudiolib), which takes long when the server hangs,
    // and the voices are wanted on the GUI thread.
    // espeak-ng's tables and every utterance's audio are made on this thread: its heap is given
    // back with the others' once a session is over.
    m_pool.start([this] {
        ProcessMemory::reachThisThread();
        listVoices();
    });
    m_pool.start([this] { initialize(); });
}

EspeakWorker::~EspeakWorker()
{
    m_pool.waitForDone();
    if (m_sampleRate > 0) espeak_Terminate();
}

void EspeakWorker::listVoices()
{
    QList<SystemVoice> voices;
    {
        const std::lock_guard espeak(m_espeak);
        // Only the data folder is needed to list the voices.
        espeak_ng_InitializePath(nullptr);
        for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) {
            // languages: a priority byte, then a language name, repeated; the first is the main one.
            const char* languages = (*v)->languages;
            const QString language = languages && *languages ? QString::fromUtf8(languages + 1) : QString();
            voices << SystemVoice { QString::fromUtf8((*v)->identifier), QString::fromUtf8((*v)->name),
                language.toLower(), SystemVoice::Quality::standard };
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        m_voices = voices;
    }
    m_listed.set_value();
}

void EspeakWorker::initialize()
{
    // Once only, also when a waiting thread runs it beside the worker.
    const std::lock_guard espeak(m_espeak);
    {
        std::lock_guard lock(m_mutex);
        if (m_sampleRate >= 0) return;
    }
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 100, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate > 0) espeak_SetSynthCallback(collect);
    std::lock_guard lock(m_mutex);
    m_sampleRate = std::max(rate, 0);
}

void EspeakWorker::ensureInitialized()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_sampleRate >= 0) return;
    }
    QtConcurrent::run(&m_pool, [this] { initialize(); }).waitForFinished();
}

int EspeakWorker::sampleRate()
{
    ensureInitialized();
    std::lock_guard lock(m_mutex);
    return m_sampleRate;
}

QList<SystemVoice> EspeakWorker::voices()
{
    // Not a QFuture: waiting for one may run its task here, beside the worker.
    m_listedFuture.wait();
    std::lock_guard lock(m_mutex);
    return m_voices;
}

void EspeakWorker::synthesize(const QString& text, const std::optional<QString>& voice, int wordsPerMinute,
    QObject* context, std::function<void(EspeakAudio)> done, double before, double after)
{
    QPointer<QObject> target(context);
    m_pool.start([this, text, voice, wordsPerMinute, target, done = std::move(done), before, after] {
        EspeakAudio audio = run(text, voice, wordsPerMinute);
        // Silence alone where espeak-ng could not speak, as the stream plays every utterance.
        const int rate = std::max(sampleRate(), 0);
        audio.silenceBefore = qint64(std::lround(before * rate));
        const auto frames = qint64(audio.samples.size());
        const auto total = audio.silenceBefore + frames + qint64(std::lround(after * rate));
        audio.pcm = QByteArray(total * qsizetype(sizeof(qint16)), '\0');
        std::copy_n(
            audio.samples.data(), frames, reinterpret_cast<qint16*>(audio.pcm.data()) + audio.silenceBefore);
        // The target is looked at on the GUI thread only, where it is destroyed.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, done, audio = std::move(audio)]() mutable {
                if (target) done(std::move(audio));
            },
            Qt::QueuedConnection);
    });
}

EspeakAudio EspeakWorker::synthesizeNow(
    const QString& text, const std::optional<QString>& voice, int wordsPerMinute)
{
    auto future = QtConcurrent::run(&m_pool, [&] { return run(text, voice, wordsPerMinute); });
    return future.result();
}

EspeakAudio EspeakWorker::run(const QString& text, const std::optional<QString>& voice, int wordsPerMinute)
{
    ProcessMemory::reachThisThread();
    EspeakAudio audio;
    initialize();
    const int sampleRate = this->sampleRate();
    if (sampleRate <= 0) return audio;
    const std::lock_guard espeak(m_espeak);
    const QByteArray name = voice.value_or(QStringLiteral("en")).toUtf8();
    if (espeak_SetVoiceByName(name.constData()) != EE_OK && espeak_SetVoiceByName("en") != EE_OK)
        return audio;
    espeak_SetParameter(espeakRATE, std::clamp(wordsPerMinute, espeakRATE_MINIMUM, espeakRATE_MAXIMUM), 0);

    Collector collector;
    const QByteArray utf8 = text.toUtf8();
    const espeak_ERROR result = espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
        espeakCHARS_UTF8, nullptr, &collector);
    if (result != EE_OK) return audio;

    // Word events count code points from 1; turn them into UTF-16 ranges that only move forward.
    const std::vector<qsizetype> starts = codePointStarts(text);
    const auto codePoints = qsizetype(starts.size()) - 1;
    qsizetype last = -1;
    for (const espeak_EVENT& e : collector.words) {
        const qsizetype first = e.text_position - 1;
        if (e.length <= 0 || first < 0 || first >= codePoints || first <= last) continue;
        last = first;
        const qsizetype end = std::min(first + e.length, codePoints);
        audio.words << EspeakAudio::Word { qint64(e.audio_position) * sampleRate / 1000,
            { starts[size_t(first)], starts[size_t(end)] - starts[size_t(first)] } };
    }
    audio.samples = std::move(collector.samples);
    audio.ok = true;
    return audio;
}
