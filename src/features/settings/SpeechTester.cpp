#include "features/settings/SpeechTester.h"

#include "core/speech/SpeechChunker.h"
#include "speech/RoutingSpeechEngine.h"

SpeechTester::SpeechTester(QObject* parent)
    : SpeechTester(std::make_unique<RoutingSpeechEngine>(), parent)
{
}

SpeechTester::SpeechTester(std::unique_ptr<SpeechEngine> engine, QObject* parent)
    : QObject(parent)
    , m_engine(std::move(engine))
{
    m_engine->setDelegate(this);
}

SpeechTester::~SpeechTester()
{
    m_engine->stop();
}

void SpeechTester::toggle(double rate, const std::optional<QString>& voiceID)
{
    if (m_testing) {
        m_engine->stop();
        setTesting(false);
        return;
    }
    const QList<SpeechChunk> chunks
        = SpeechChunker::chunks(sampleSentence, 0, SpeechChunker::targetChunkLength);
    if (chunks.isEmpty()) return;
    // Playing before speak(): an engine that cannot start reports the end from inside the call.
    setTesting(true);
    m_engine->speak(chunks, rate, voiceID);
}

void SpeechTester::engineDidFinishAll(SpeechEngine&, bool)
{
    setTesting(false);
}

void SpeechTester::setTesting(bool testing)
{
    if (testing == m_testing) return;
    m_testing = testing;
    Q_EMIT testingChanged(testing);
}
