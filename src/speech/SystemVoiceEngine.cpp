#include "speech/SystemVoiceEngine.h"

#include "core/documents/PlainText.h"
#include "speech/EspeakSynthesizer.h"
#include "speech/SpeechVoices.h"

#include <algorithm>

SystemVoiceEngine::SystemVoiceEngine()
    : SystemVoiceEngine(std::make_unique<EspeakSynthesizer>())
{
}

SystemVoiceEngine::SystemVoiceEngine(std::unique_ptr<SpeechSynthesizer> synthesizer)
    : m_synthesizer(std::move(synthesizer))
{
    m_synthesizer->willSpeakRange = [this](quint64 u, SpeechRange r) { willSpeakRange(u, r); };
    m_synthesizer->didFinish = [this](quint64 u) { didFinish(u); };
    m_synthesizer->didCancel = [this](quint64 u) { didCancel(u); };
    m_synthesizer->didFindNoSoundOutput = [this] {
        if (!m_stopped) reportNoSoundOutput();
    };
}

SystemVoiceEngine::~SystemVoiceEngine()
{
    m_stopped = true;
    m_synthesizer->willSpeakRange = nullptr;
    m_synthesizer->didFinish = nullptr;
    m_synthesizer->didCancel = nullptr;
    m_synthesizer->didFindNoSoundOutput = nullptr;
}

float SystemVoiceEngine::synthesizerRate(double rate)
{
    const auto mapped = float((rate - 1.0) * synthesizerRatePerSpeed + 0.5);
    return std::clamp(mapped, 0.0f, 1.0f);
}

bool SystemVoiceEngine::isSpeaking() const
{
    return m_synthesizer->isSpeaking();
}

void SystemVoiceEngine::speak(
    const QList<SpeechChunk>& chunks, double rate, const std::optional<QString>& voiceIdentifier)
{
    silence();
    if (chunks.isEmpty()) return;
    m_chunks = chunks;
    m_currentRate = synthesizerRate(rate);
    m_currentVoiceID = voiceIdentifier;
    m_stopped = false;
    refill();
}

void SystemVoiceEngine::append(const QList<SpeechChunk>& chunks)
{
    if (m_stopped) return;
    m_chunks += chunks;
    refill();
}

void SystemVoiceEngine::pause()
{
    m_synthesizer->pauseSpeaking();
}

void SystemVoiceEngine::resume()
{
    m_synthesizer->continueSpeaking();
}

void SystemVoiceEngine::stop()
{
    silence();
}

void SystemVoiceEngine::silence()
{
    endRun();
    m_stopped = true;
    m_inFlight.clear();
    m_chunks.clear();
    m_nextToEnqueue = 0;
    // The cancel callbacks this causes find nothing in flight and are ignored.
    m_synthesizer->stopSpeaking();
}

std::optional<QString> SystemVoiceEngine::voiceFor(const std::optional<QString>& identifier) const
{
    const QList<SystemVoice> installed = m_synthesizer->voices();
    if (identifier) {
        for (const SystemVoice& v : installed) {
            if (v.identifier == *identifier) return v.identifier;
        }
    }
    if (const auto best = SpeechVoices::bestInstalled(installed)) return best->identifier;
    return std::nullopt;
}

void SystemVoiceEngine::refill()
{
    if (qsizetype(m_inFlight.size()) >= window) return;
    const std::optional<QString> voice
        = m_nextToEnqueue < m_chunks.size() ? voiceFor(m_currentVoiceID) : std::nullopt;
    while (m_nextToEnqueue < m_chunks.size() && qsizetype(m_inFlight.size()) < window) {
        SpeechUtterance utterance;
        utterance.id = m_nextUtterance++;
        utterance.text = m_chunks[m_nextToEnqueue].text;
        utterance.rate = m_currentRate;
        utterance.voiceIdentifier = voice;
        utterance.preDelay = 0.1;
        utterance.postDelay = 0.1;
        m_inFlight.push_back({ utterance.id, m_nextToEnqueue });
        ++m_nextToEnqueue;
        m_synthesizer->speak(utterance);
    }
}

std::optional<qsizetype> SystemVoiceEngine::indexOf(quint64 utterance) const
{
    const auto it = std::find_if(
        m_inFlight.begin(), m_inFlight.end(), [&](const InFlight& f) { return f.utterance == utterance; });
    if (it == m_inFlight.end()) return std::nullopt;
    return it->index;
}

void SystemVoiceEngine::removeInFlight(qsizetype index)
{
    std::erase_if(m_inFlight, [&](const InFlight& f) { return f.index == index; });
}

void SystemVoiceEngine::willSpeakRange(quint64 utterance, SpeechRange range)
{
    const auto index = indexOf(utterance);
    if (m_stopped || !index || *index >= m_chunks.size()) return;
    const SpeechChunk& chunk = m_chunks[*index];
    // The range counts UTF-16 units; offsets count characters.
    const std::vector<qsizetype> bounds = PlainText::characterBounds(chunk.text);
    const auto before
        = qsizetype(std::lower_bound(bounds.begin(), bounds.end() - 1, range.location) - bounds.begin());
    const qsizetype offset = std::clamp(chunk.startOffset + before, chunk.startOffset, chunk.endOffset);
    reportSpokenRange(range, chunk, *index, offset);
}

void SystemVoiceEngine::didFinish(quint64 utterance)
{
    const auto index = indexOf(utterance);
    if (m_stopped || !index) return;
    removeInFlight(*index);
    if (*index >= m_chunks.size()) return;
    if (!reportFinishedChunk(m_chunks[*index], *index, false))
        return; // the delegate stopped or restarted the engine
    refill();
    if (m_nextToEnqueue >= m_chunks.size() && m_inFlight.empty()) {
        m_stopped = true;
        reportFinishedAll(false);
    }
}

void SystemVoiceEngine::didCancel(quint64 utterance)
{
    const auto index = indexOf(utterance);
    if (m_stopped || !index) return;
    removeInFlight(*index);
    if (*index >= m_chunks.size()) return;
    m_stopped = true;
    if (reportFinishedChunk(m_chunks[*index], *index, true)) reportFinishedAll(true);
}
