// Speech engines side by side: time from speak() to the first audio buffer with espeak-ng, and the
// neural engine's real-time factor (synthesis time / audio length) with the generated test model
// and, when one is installed, the real voice model, with whether playback ever waited for audio.
// Then what Play and a rate change cost on a long book beside a short one.
#include "Aims.h"
#include "BigLibrary.h"
#include "TinyKokoroModel.h"

#include "features/readaloud/ReadAloudController.h"

#include "speech/AudioOutput.h"
#include "speech/EspeakSynthesizer.h"
#include "speech/NaturalVoiceLibrary.h"
#include "speech/NeuralVoiceEngine.h"
#include "speech/SherpaOnnxApi.h"
#include "speech/SherpaOnnxSynthesizer.h"
#include "speech/SystemVoiceEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// An audio stream that plays in real time from its first buffer on and notes when it ran dry
// before the run was over.
class WallClockOutput final : public AudioOutput {
public:
    QElapsedTimer sinceStart;
    qint64 firstAppendNs = -1;
    qint64 appended = 0;
    int rate = 1;
    bool running = false;
    bool starved = false;
    QTimer timer;

    WallClockOutput()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (onTick) onTick();
            // Still running with everything played: the next chunk's audio is late.
            if (running && appended > 0 && playedFrames() >= appended) starved = true;
        });
    }

    bool start(const QAudioFormat& format) override
    {
        rate = format.sampleRate();
        bytesPerFrame = format.bytesPerFrame();
        running = true;
        appended = 0;
        firstAppendNs = -1;
        sinceStart.start();
        timer.start();
        return true;
    }
    void stop() override
    {
        running = false;
        timer.stop();
    }
    bool isRunning() const override { return running; }
    void append(const QByteArray& pcm) override
    {
        if (firstAppendNs < 0) {
            firstAppendNs = sinceStart.nsecsElapsed();
            playStart.start();
        }
        appended += pcm.size() / bytesPerFrame;
    }
    qint64 playedFrames() const override
    {
        if (firstAppendNs < 0) return 0;
        return std::min(appended, playStart.nsecsElapsed() * rate / 1'000'000'000);
    }
    void pause() override { }
    void resume() override { }
    bool isPaused() const override { return false; }

private:
    int bytesPerFrame = 2;
    QElapsedTimer playStart;
};

class Listener final : public SpeechEngineDelegate {
public:
    bool done = false;
    void engineDidSpeakRange(SpeechEngine&, SpeechRange, const SpeechChunk&, qsizetype, qsizetype) override {
    }
    void engineDidFinishChunk(SpeechEngine&, const SpeechChunk&, qsizetype, bool) override { }
    void engineDidFinishAll(SpeechEngine&, bool) override { done = true; }
};

const QList<SpeechChunk> kChunks {
    { "The morning light came slowly over the river, and she opened the letter at last.", 0, 81 },
    { "It was short, as his letters always were, and it asked for nothing at all.", 82, 156 },
    { "She read it twice, folded it along the old creases, and went out into the garden.", 157, 239 },
};

void espeakFirstBuffer()
{
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        auto* output = new WallClockOutput;
        SystemVoiceEngine engine { std::make_unique<EspeakSynthesizer>(
            std::unique_ptr<AudioOutput>(output)) };
        QElapsedTimer timer;
        timer.start();
        engine.speak(kChunks, 1.0, std::nullopt);
        // A buffer that never came counts as the longest wait.
        const bool came = QTest::qWaitFor([&] { return output->firstAppendNs >= 0; }, 5000);
        ms.push_back(came ? double(timer.nsecsElapsed()) / 1e6 : 1e9);
        engine.stop();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s %8.1f ms   (median of 5, target under 150 ms: %s)\n",
        "espeak-ng: speak to first audio buffer", ms[2], Aims::judge(ms[2] < 150));
}

void neural(const char* label, const QString& folder)
{
    auto synth = std::make_shared<SherpaOnnxSynthesizer>(folder);
    if (const auto ready = synth->initialize(); !ready) {
        std::printf("%-44s skipped: %s\n", label, qPrintable(ready.error()));
        return;
    }
    // Real-time factor over the chunks, synthesised one after another.
    double synthSeconds = 0;
    double audioSeconds = 0;
    for (const SpeechChunk& chunk : kChunks) {
        QElapsedTimer timer;
        timer.start();
        const auto samples = synth->synthesize(chunk.text, "af_heart", 1.0f);
        synthSeconds += double(timer.nsecsElapsed()) / 1e9;
        audioSeconds += samples ? double(samples->size()) / NeuralVoiceEngine::sampleRate : 0;
    }
    // Playback in real time through the engine: did it ever run dry before the run was over?
    auto* output = new WallClockOutput;
    NeuralVoiceEngine engine { synth, std::unique_ptr<AudioOutput>(output) };
    Listener listener;
    engine.setDelegate(&listener);
    engine.speak(kChunks, 1.0, "natural:af_heart");
    if (!QTest::qWaitFor([&] { return listener.done; }, 120'000))
        std::printf("%s: the run did not end\n", label);
    std::printf(
        "%-44s %8.3f      (synthesis %.3f s for %.3f s of audio); playback waited for synthesis: %s\n", label,
        audioSeconds > 0 ? synthSeconds / audioSeconds : -1.0, synthSeconds, audioSeconds,
        output->starved ? "yes" : "no");
}

// An engine that only keeps what it is given.
class SilentEngine final : public SpeechEngine {
public:
    bool isSpeaking() const override { return false; }
    void speak(const QList<SpeechChunk>&, double, const std::optional<QString>&) override { }
    void append(const QList<SpeechChunk>&) override { }
    void pause() override { }
    void resume() override { }
    void stop() override { }
};

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// A book's text cleaned (on a worker, while the session's intro shows), then Play from a place near
// its end (cutting what is spoken first, on a worker), and a rate change there, which cuts again on
// the GUI thread.
struct PlayCost {
    double cleanMs;
    double playMs;
    double rateChangeMs;
};

PlayCost playCost(const QString& source)
{
    ReadAloudController controller(std::make_unique<SilentEngine>());
    QElapsedTimer timer;
    timer.start();
    auto text = std::make_shared<const SpeechChunker::Text>(source);
    const double cleanMs = msSince(timer);
    timer.restart();
    const ReadAloudController::Prepared prepared
        = ReadAloudController::prepare(text, text->length() * 9 / 10);
    const double playMs = msSince(timer);
    controller.play(prepared, QUuid::createUuid(), 1000);
    timer.restart();
    controller.cycleRate();
    return { cleanMs, playMs, msSince(timer) };
}

// Prose with sentences, and the same length of text without a full stop (its lines starting in
// lower case), as the long-book benchmarks' filler is.
void longBook()
{
    const auto prose = [](qsizetype size) {
        QString out = filler(size, 5);
        for (qsizetype i = 0; i + 1 < out.size(); i += 97) {
            if (out[i] == u' ' && out[i + 1].isLetter()) {
                out[i - 1] = u'.';
                out[i + 1] = out[i + 1].toUpper();
            }
        }
        return out;
    };
    for (const auto& [name, make] :
        { std::pair<const char*, std::function<QString(qsizetype)>> { "prose", prose },
            { "without full stops", [](qsizetype size) { return filler(size, 5); } } }) {
        const PlayCost small = playCost(make(300'000));
        const PlayCost large = playCost(make(25'000'000));
        std::printf("%-44s %8.1f ms   (300 K characters: %.1f ms, target under 10 times that: %s)\n",
            qPrintable(QStringLiteral("Play on 25 M characters of %1").arg(name)), large.playMs, small.playMs,
            Aims::judge(large.playMs < 10 * std::max(small.playMs, 1.0)));
        std::printf("%-44s %8.1f ms   (300 K characters: %.1f ms)\n", "  its text cleaned as the intro shows",
            large.cleanMs, small.cleanMs);
        std::printf("%-44s %8.1f ms   (300 K characters: %.1f ms, target under 50 ms: %s)\n",
            "  rate change there, GUI thread", large.rateChangeMs, small.rateChangeMs,
            Aims::judge(large.rateChangeMs < 50));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    longBook();
    espeakFirstBuffer();
    if (const auto reason = SherpaOnnxApi::unsupportedReason()) {
        std::printf("neural voices: %s\n", qPrintable(*reason));
        return Aims::exitStatus();
    }
    QTemporaryDir tiny;
    tinykokoro::writeTo(tiny.path());
    neural("neural real-time factor, generated model", tiny.path());
    const QString installed = NaturalVoiceLibrary::defaultFolder();
    if (QFileInfo::exists(installed + "/model.onnx"))
        neural("neural real-time factor, installed voice", installed);
    else
        std::printf("%-44s no voice model installed in %s\n", "neural real-time factor, installed voice",
            qPrintable(installed));
    return Aims::exitStatus();
}
