#pragma once
// The process's one espeak-ng instance. espeak-ng keeps global state, so every synthesis of every
// engine runs here, one at a time, on a worker thread.
#include "speech/SpeechSynthesizer.h"

#include <QList>
#include <QObject>
#include <QThreadPool>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

struct EspeakAudio {
    struct Word {
        qint64 frame = 0; // where the word starts in the samples
        SpeechRange range; // in UTF-16 units of the text
    };
    std::vector<qint16> samples; // mono, at EspeakWorker::sampleRate()
    // The samples with the silence asked for before and after them, as the stream takes them;
    // made on the worker for synthesize(), so the GUI thread copies nothing.
    QByteArray pcm;
    qint64 silenceBefore = 0; // frames of silence in pcm before the samples
    QList<Word> words;
    bool ok = false; // false when espeak-ng could not synthesise
};

class EspeakWorker {
public:
    static EspeakWorker& instance();

    // 0 when espeak-ng cannot start.
    int sampleRate();
    QList<SystemVoice> voices();

    // Synthesises on the worker, with `before` and `after` seconds of silence around it in pcm;
    // done runs on the GUI thread unless context is gone by then.
    void synthesize(const QString& text, const std::optional<QString>& voice, int wordsPerMinute,
        QObject* context, std::function<void(EspeakAudio)> done, double before = 0, double after = 0);
    // The same, blocking until the audio is ready.
    EspeakAudio synthesizeNow(const QString& text, const std::optional<QString>& voice, int wordsPerMinute);

private:
    EspeakWorker();
    ~EspeakWorker();

    // Runs initialize() on the worker unless it ran already.
    void ensureInitialized();
    // These run on the worker thread.
    void listVoices();
    void initialize();
    EspeakAudio run(const QString& text, const std::optional<QString>& voice, int wordsPerMinute);

    QThreadPool m_pool;
    // Every call into espeak-ng, which keeps global state: a task waited for may run on the
    // waiting thread rather than the worker.
    std::mutex m_espeak;
    std::promise<void> m_listed;
    std::shared_future<void> m_listedFuture = m_listed.get_future().share();
    // Written once by listVoices() and initialize(), then only read.
    std::mutex m_mutex;
    int m_sampleRate = -1; // -1 until initialised, 0 when espeak-ng could not start
    QList<SystemVoice> m_voices;
};
