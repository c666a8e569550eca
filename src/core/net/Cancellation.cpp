/*
 * Keeps one shared state for every copy of a cancel handle: a flag, an id counter and the
 * listeners. cancel sets the flag once and runs each stored listener once. subscribe after
 * cancellation runs the callback right away and stores nothing. unsubscribe removes by id.
 */
#include "core/net/Cancellation.h"

#include <QList>
#include <utility>

namespace net {

struct Cancellation::State {
    bool cancelled = false;
    quint64 nextId = 1;
    QList<std::pair<quint64, std::function<void()>>> listeners;
};

Cancellation::Cancellation()
    : m_state(std::make_shared<State>())
{
}

void Cancellation::cancel() const
{
    if (m_state->cancelled) return;
    m_state->cancelled = true;
    // Listeners may unsubscribe while they run, so work on a copy.
    const auto listeners = std::exchange(m_state->listeners, {});
    for (const auto& [id, fn] : listeners)
        fn();
}

bool Cancellation::isCancelled() const
{
    return m_state->cancelled;
}

quint64 Cancellation::subscribe(std::function<void()> onCancel) const
{
    // An id is used up even when the callback runs at once, so a later unsubscribe of that id
    // finds nothing.
    const quint64 id = m_state->nextId++;
    if (m_state->cancelled) {
        onCancel();
        return id;
    }
    m_state->listeners.append({ id, std::move(onCancel) });
    return id;
}

void Cancellation::unsubscribe(quint64 id) const
{
    m_state->listeners.removeIf([id](const auto& entry) { return entry.first == id; });
}

} // namespace net
