#include "ui/WindowFit.h"

#include <QEvent>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace WindowFit {
namespace {

constexpr const char* keeperName = "windowFitKeeper";

constexpr const char* wantedMinimumProperty = "windowFitMinimum";
// Before the window manager has framed the window its frame is unknown: room for a title bar.
const QMargins unknownFrame(4, 40, 4, 4);

QMargins frameOf(const QWidget* window)
{
    if (window->windowFlags() & Qt::FramelessWindowHint) return QMargins();
    const QWindow* handle = window->windowHandle();
    const QMargins known = handle ? handle->frameMargins() : QMargins();
    return known.isNull() ? unknownFrame : known;
}

QRect availableArea(const QWidget* window)
{
    const QScreen* screen = window->screen();
    return screen ? screen->availableGeometry() : QRect();
}

// The room inside the available area for the window without its frame.
QSize room(const QWidget* window)
{
    const QRect area = availableArea(window);
    if (area.isEmpty()) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QMargins frame = frameOf(window);
    return QSize(std::max(1, area.width() - frame.left() - frame.right()),
        std::max(1, area.height() - frame.top() - frame.bottom()));
}

class Keeper final : public QObject {
public:
    explicit Keeper(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
        setObjectName(QLatin1String(keeperName));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            if (QWindow* handle = m_window->windowHandle(); handle && !m_watching) {
                m_watching = true;
                connect(handle, &QWindow::screenChanged, this, [this] { fit(m_window); });
            }
            fit(m_window);
        }
        return false;
    }

private:
    QWidget* m_window;
    bool m_watching = false;
};

} // namespace

void install(QWidget* window)
{
    if (!window->findChild<QObject*>(QLatin1String(keeperName), Qt::FindDirectChildrenOnly))
        new Keeper(window);
}

void setMinimumSize(QWidget* window, QSize minimum)
{
    window->setProperty(wantedMinimumProperty, minimum);
    window->setMinimumSize(minimum.boundedTo(room(window)));
}

void resize(QWidget* window, QSize size)
{
    window->resize(size.boundedTo(room(window)));
}

void fit(QWidget* window)
{
    const QSize space = room(window);
    const QVariant wanted = window->property(wantedMinimumProperty);
    window->setMinimumSize((wanted.isValid() ? wanted.toSize() : window->minimumSize()).boundedTo(space));
    if (window->width() > space.width() || window->height() > space.height())
        window->resize(window->size().boundedTo(space));
    const QRect area = availableArea(window);
    // A window no one placed is placed by the window manager, within the area now that it fits.
    if (area.isEmpty() || !window->testAttribute(Qt::WA_Moved)) return;
    const QRect frame = window->geometry().marginsAdded(frameOf(window));
    const QPoint inside(
        std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())),
        std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height())));
    if (inside != frame.topLeft()) window->move(inside);
}

} // namespace WindowFit
