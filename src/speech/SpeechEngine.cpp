#include "speech/SpeechEngine.h"

SpeechEngineDelegate::SpeechEngineDelegate()
    : m_self(std::make_shared<SpeechEngineDelegate*>(this))
{
}

SpeechEngineDelegate::~SpeechEngineDelegate() = default;

SpeechEngineDelegate* SpeechEngine::delegate() const
{
    const auto self = m_delegate.lock();
    return self ? *self : nullptr;
}

void SpeechEngine::setDelegate(SpeechEngineDelegate* delegate)
{
    m_delegate = delegate ? std::weak_ptr(delegate->m_self) : std::weak_ptr<SpeechEngineDelegate*>();
}

bool SpeechEngine::reportSpokenRange(
    SpeechRange range, const SpeechChunk& chunk, qsizetype chunkIndex, qsizetype absoluteOffset)
{
    const quint64 before = m_run;
    const SpeechChunk held = chunk; // the engine may drop its chunks while the delegate runs
    if (auto* d = delegate()) d->engineDidSpeakRange(*this, range, held, chunkIndex, absoluteOffset);
    return m_run == before;
}

bool SpeechEngine::reportFinishedChunk(const SpeechChunk& chunk, qsizetype chunkIndex, bool cancelled)
{
    const quint64 before = m_run;
    const SpeechChunk held = chunk;
    if (auto* d = delegate()) d->engineDidFinishChunk(*this, held, chunkIndex, cancelled);
    return m_run == before;
}

void SpeechEngine::reportFinishedAll(bool cancelled)
{
    if (auto* d = delegate()) d->engineDidFinishAll(*this, cancelled);
}

bool SpeechEngine::reportNoSoundOutput()
{
    const quint64 before = m_run;
    if (auto* d = delegate()) d->engineFoundNoSoundOutput(*this);
    return m_run == before;
}

void SpeechEngineDelegate::engineFoundNoSoundOutput(SpeechEngine&) { }
