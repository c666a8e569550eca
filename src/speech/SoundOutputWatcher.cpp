#include "speech/SoundOutputWatcher.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <string>

// One connection to the server, subscribed to its outputs. Its callbacks run on the connection's
// own thread and hand everything to the watcher's thread.
struct SoundOutputWatcher::Connection {
    SoundOutputWatcher* owner = nullptr;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::string defaultSink; // only touched on the connection's thread

    ~Connection()
    {
        if (!loop) return;
        pa_threaded_mainloop_lock(loop);
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    void tell(void (SoundOutputWatcher::*what)())
    {
        QMetaObject::invokeMethod(
            owner, [o = owner, what] { (o->*what)(); }, Qt::QueuedConnection);
    }

    static void contextChanged(pa_context* context, void* self)
    {
        auto* c = static_cast<Connection*>(self);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            pa_context_set_subscribe_callback(context, &Connection::event, c);
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation* o = pa_context_subscribe(context, mask, nullptr, nullptr))
                pa_operation_unref(o);
            c->askDefaultSink();
            c->tell(&SoundOutputWatcher::connected);
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            c->tell(&SoundOutputWatcher::lost);
        }
    }
    static void event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self)
    {
        auto* c = static_cast<Connection*>(self);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // A sink's own changes (its volume, its state) are no change of outputs.
        if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE)
            c->tell(&SoundOutputWatcher::outputsChanged);
        else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
            c->askDefaultSink();
    }
    void askDefaultSink()
    {
        if (pa_operation* o = pa_context_get_server_info(context, &Connection::serverInfo, this))
            pa_operation_unref(o);
    }
    static void serverInfo(pa_context*, const pa_server_info* info, void* self)
    {
        auto* c = static_cast<Connection*>(self);
        if (!info) return;
        const std::string sink = info->default_sink_name ? info->default_sink_name : "";
        const bool known = !c->defaultSink.empty();
        const bool changed = sink != c->defaultSink;
        c->defaultSink = sink;
        if (known && changed) c->tell(&SoundOutputWatcher::outputsChanged);
    }

    // Starts connecting without waiting for the server; null when not even that can start.
    static std::unique_ptr<Connection> open(SoundOutputWatcher* owner)
    {
        auto c = std::make_unique<Connection>();
        c->owner = owner;
        c->loop = pa_threaded_mainloop_new();
        if (!c->loop) return nullptr;
        c->context = pa_context_new(pa_threaded_mainloop_get_api(c->loop), "Tomelio");
        if (!c->context) return nullptr;
        pa_context_set_state_callback(c->context, &Connection::contextChanged, c.get());
        // Never starts a server of its own; the thread is not running yet, so nothing needs the lock.
        if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
        if (pa_threaded_mainloop_start(c->loop) < 0) return nullptr;
        return c;
    }
};

SoundOutputWatcher::SoundOutputWatcher(QObject* parent)
    : QObject(parent)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &SoundOutputWatcher::connectToServer);
    connectToServer();
}

SoundOutputWatcher::~SoundOutputWatcher() = default;

void SoundOutputWatcher::connectToServer()
{
    m_connection = Connection::open(this);
    if (!m_connection) retryLater();
}

void SoundOutputWatcher::connected()
{
    m_nextRetry = retryInterval;
}

void SoundOutputWatcher::lost()
{
    m_connection.reset();
    retryLater();
}

void SoundOutputWatcher::retryLater()
{
    m_retry.start(m_nextRetry);
    m_nextRetry = std::min(m_nextRetry * 2, longestRetryInterval);
}
