#pragma once
// A shareable cancel handle: copies share one state, so the caller keeps one copy and hands
// another to the request it may want to stop. Use it on the thread that runs the request.
#include <QtGlobal>

#include <functional>
#include <memory>

namespace net {

class Cancellation {
public:
    Cancellation();

    void cancel() const;
    bool isCancelled() const;

    // Runs `onCancel` once when cancel() is called (at once when it already was).
    // Returns an id for unsubscribe().
    quint64 subscribe(std::function<void()> onCancel) const;
    void unsubscribe(quint64 id) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace net
