#include "features/readaloud/SpokenText.h"

#include "core/ProcessMemory.h"

#include <QCoreApplication>
#include <QPromise>
#include <QtConcurrent>
#include <vector>

struct SpokenText::Shared {
    QUuid book;
    std::optional<Facts> facts;
    // One promise an asking: a future takes one continuation only.
    std::vector<std::shared_ptr<QPromise<Facts>>> waiting;
};

QFuture<SpokenText::Facts> SpokenText::of(const QUuid& book, const StoredText& text, QThreadPool& pool)
{
    if (!m_shared || m_shared->book != book) {
        m_shared = std::make_shared<Shared>();
        m_shared->book = book;
        // Carries on after every asker is gone, for those still waiting on it.
        QtConcurrent::run(&pool, [text] {
            ProcessMemory::reachThisThread();
            const QString read = text.toString();
            return Facts { std::ranges::any_of(read, [](QChar c) { return !c.isSpace(); }),
                std::make_shared<const SpeechChunker::Text>(read) };
        }).then(QCoreApplication::instance(), [shared = m_shared](const Facts& facts) {
            shared->facts = facts;
            for (const auto& promise : std::exchange(shared->waiting, {})) {
                promise->addResult(facts);
                promise->finish();
            }
        });
    }
    auto promise = std::make_shared<QPromise<Facts>>();
    promise->start();
    if (!m_shared->facts) {
        m_shared->waiting.push_back(promise);
        return promise->future();
    }
    // Never before the asker can take it: a continuation on a finished future runs at once.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [promise, facts = *m_shared->facts] {
            promise->addResult(facts);
            promise->finish();
        },
        Qt::QueuedConnection);
    return promise->future();
}
