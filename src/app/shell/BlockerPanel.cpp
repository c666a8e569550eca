#include "app/shell/BlockerPanel.h"

#include "features/session/BackdropBlur.h"
#include "platform/GraphicsBackend.h"
#include "platform/ScreenGrab.h"
#include "ui/AccessibleRoles.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPromise>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <ranges>

namespace {

// How long covering the next screen waits at most for the panel before it to be drawn.
constexpr int firstFrameWaitMs = 250;

// One screen's cover; its content fills it edge to edge. Where what lies behind it can be had, it
// is drawn under the content and the window is opaque: without a compositing window manager a
// translucent window shows black where it is clear, and comes up black before its first frame,
// whereas an opaque one keeps the desktop on screen until that frame replaces it with itself.
class BlockerWindow : public QWidget {
public:
    explicit BlockerWindow(const QPixmap& behind)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
        , m_behind(behind)
    {
        setObjectName(QStringLiteral("blockerPanel"));
        // Assistive technology finds a window named for what it holds; a plain widget would be a
        // nameless filler to it.
        AccessibleRoles::setRole(this, QAccessible::Window);
        setWindowTitle(QStringLiteral("Reading session"));
        if (m_behind.isNull()) {
            setAttribute(Qt::WA_TranslucentBackground);
        } else {
            setAttribute(Qt::WA_OpaquePaintEvent);
            BackdropBlur::setPictureBehind(this, m_behind);
        }
        GraphicsBackend::prepareWindowForReaders(this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

    void setContent(QWidget* content)
    {
        if (m_content) {
            // The old content may be the sender of the change that replaces it.
            m_content->hide();
            m_content->deleteLater();
        }
        m_content = content;
        if (!content) return;
        layout()->addWidget(content);
        // Under whatever is drawn over it, such as the stuck hint.
        content->lower();
    }

    QWidget* content() const { return m_content; }

    // Once, as the window is first drawn.
    std::function<void()> onFirstPaint;

protected:
    // The window manager's close (Alt+F4) is no way out of a session; dismiss() hides it.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }

    void paintEvent(QPaintEvent* event) override
    {
        if (onFirstPaint) std::exchange(onFirstPaint, {})();
        if (m_behind.isNull()) return;
        QPainter painter(this);
        for (const QRect& rect : event->region())
            painter.drawPixmap(rect, m_behind,
                QRectF(QPointF(rect.topLeft()) * m_behind.devicePixelRatio(),
                    QSizeF(rect.size()) * m_behind.devicePixelRatio()));
    }

private:
    QPixmap m_behind;
    QPointer<QWidget> m_content;
};

// Calls `call` once the events posted before it are handled, the frames the app's windows have
// pending among them: a frame is drawn on the lowest priority, and the events of one priority
// come in the order they were posted.
class AfterPendingFrames : public QObject {
public:
    AfterPendingFrames(std::function<void()> call, QObject* parent)
        : QObject(parent)
        , m_call(std::move(call))
    {
        // Each window has a frame coming, so that a change its layout makes before then is in it.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed())
                window->update(QRect(0, 0, 1, 1));
        }
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::LowEventPriority);
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User) return QObject::event(event);
        deleteLater();
        if (m_call) std::exchange(m_call, {})();
        return true;
    }

private:
    std::function<void()> m_call;
};

// Qt drops all input to windows that an application-modal dialog blocks, the panels included, so
// a session that fires while one is open would show panels that can neither be read nor quit. The
// dialogs are turned down first, as Escape would.
void turnDownModalDialogs()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->windowModality() != Qt::ApplicationModal) continue;
        if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
        if (window->isVisible()) window->hide();
    }
}

} // namespace

struct BlockerPanel::Panel {
    QPointer<QScreen> screen;
    QPointer<BlockerWindow> window;
    // Whether the window was on screen at its last expose event.
    bool exposed = false;
};

BlockerPanel::BlockerPanel(std::unique_ptr<KioskControl> kiosk, QObject* parent)
    : QObject(parent)
    , m_kiosk(kiosk ? std::move(kiosk) : std::make_unique<DesktopKiosk>())
{
    screens = [] { return QGuiApplication::screens(); };
    readScreens = &ScreenGrab::inBackground;
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        if (!m_presenting) return;
        addPanel(screen);
        sortPanels();
        holdInput();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this](QScreen* screen) {
        removePanel(screen);
        holdInput();
    });
    // Someone else took the front: take it back while a session is up.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && !m_panels.isEmpty())
            QTimer::singleShot(0, this, [this] {
                if (!m_panels.isEmpty()) reactivate();
            });
    });
    // The keys belong to the first screen's reader, whichever panel the window manager focused
    // (one it brought back, one clicked on another screen).
    connect(qApp, &QGuiApplication::focusWindowChanged, this,
        [this] { QTimer::singleShot(0, this, &BlockerPanel::keysToFirstPanel); });
}

BlockerPanel::~BlockerPanel()
{
    dismiss();
}

QList<QWidget*> BlockerPanel::panels() const
{
    QList<QWidget*> windows;
    for (const auto& panel : m_panels)
        windows.append(panel->window);
    return windows;
}

void BlockerPanel::present(ContentFactory content)
{
    if (!content) return;
    m_content = std::move(content);
    if (!m_panels.isEmpty()) {
        for (const auto& panel : std::as_const(m_panels))
            panel->window->setContent(m_content(panel->screen));
        return;
    }
    // The panels on their way are made with the content they find.
    if (m_covering) return;

    turnDownModalDialogs();
    // Saved once: a presentation that found no screen may already hold the input.
    if (m_kiosk->trusted() && !m_savedInputHolder)
        m_savedInputHolder = QPointer<QWidget>(m_kiosk->inputHolder());
    m_presenting = true;
    // Installed first: the creation of the panels' windows is already watched.
    qApp->installEventFilter(this);
    const QList<QScreen*> covered = screens();
    // A window of the app drawn after its screen is read would be on the panel as it was before,
    // such as the library window shown at launch without its content.
    auto drawn = std::make_shared<QPromise<void>>();
    drawn->start();
    const auto reading = readScreens ? readScreens(covered, drawn->future()) : std::nullopt;
    if (!reading) {
        for (QScreen* screen : covered)
            addPanel(screen);
        return coveredAll();
    }
    // The server takes a while to read large screens; the GUI thread goes on meanwhile.
    m_covering = true;
    const int presentation = ++m_presentation;
    new AfterPendingFrames(
        [this, presentation, drawn] {
            if (presentation == m_presentation && m_covering) drawn->finish();
        },
        this);
    QList<QPointer<QScreen>> screensRead(covered.begin(), covered.end());
    auto* watcher = new QFutureWatcher<QList<QImage>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, presentation, screensRead] {
        watcher->deleteLater();
        if (presentation != m_presentation || !m_covering) return;
        const QList<QImage> pictures = watcher->future().resultCount() ? watcher->result() : QList<QImage>();
        for (qsizetype i = 0; i < screensRead.size(); ++i)
            m_toCover.append({ screensRead[i], pictures.value(i) });
        coverNext(presentation);
    });
    watcher->setFuture(*reading);
}

void BlockerPanel::coverNext(int presentation)
{
    if (presentation != m_presentation || !m_covering) return;
    if (m_toCover.isEmpty()) {
        m_covering = false;
        return coveredAll();
    }
    const auto [screen, picture] = m_toCover.takeFirst();
    // A screen that went meanwhile is left out; one that came has its panel already.
    const bool hasPanel
        = std::ranges::any_of(m_panels, [screen](const auto& panel) { return panel->screen == screen; });
    if (!screen || hasPanel) return coverNext(presentation);
    auto* window = static_cast<BlockerWindow*>(addPanel(screen, QPixmap::fromImage(picture)));
    // The next screen once this one's first frame is drawn: building and drawing a large panel
    // each take a good part of 100 ms, and two panels' first frames come in one turn. A window
    // the window manager keeps off screen holds up the others only so long.
    const int step = ++m_coverStep;
    const auto next = [this, presentation, step] {
        if (step != m_coverStep) return;
        ++m_coverStep;
        coverNext(presentation);
    };
    window->onFirstPaint = [this, next] { QMetaObject::invokeMethod(this, next, Qt::QueuedConnection); };
    QTimer::singleShot(firstFrameWaitMs, this, next);
}

void BlockerPanel::coveredAll()
{
    sortPanels();
    reactivate();

    m_watchdog.onRecovered = [this] { m_stuckHint.show(firstPanel()); };
    m_watchdog.start();
    Q_EMIT covered();
}

void BlockerPanel::dismiss()
{
    if (qApp) qApp->removeEventFilter(this);
    for (const auto& panel : std::exchange(m_panels, {})) {
        if (panel->window) {
            // Dismissing may be asked from inside the content, so it is deleted later.
            panel->window->hide();
            panel->window->deleteLater();
        }
    }
    m_watchdog.stop();
    m_stuckHint.hide();
    if (m_savedInputHolder) {
        m_kiosk->holdInput(m_savedInputHolder->data());
        m_savedInputHolder.reset();
    }
    m_presenting = false;
    m_covering = false;
    m_toCover.clear();
    m_content = {};
}

QWidget* BlockerPanel::addPanel(QScreen* screen, const QPixmap& behind)
{
    // Taken before the window exists, which would otherwise be in the picture.
    auto* window = new BlockerWindow(behind.isNull() ? BackdropBlur::grabBehind(screen) : behind);
    window->setScreen(screen);
    window->setGeometry(screen->geometry());
    window->setContent(m_content(screen));
    m_panels.append(std::make_shared<Panel>(Panel { screen, window }));
    window->showFullScreen();
    window->raise();
    return window;
}

void BlockerPanel::removePanel(QScreen* screen)
{
    m_panels.removeIf([screen](const std::shared_ptr<Panel>& panel) {
        if (panel->screen && panel->screen != screen) return false;
        if (panel->window) {
            panel->window->hide();
            panel->window->deleteLater();
        }
        return true;
    });
}

void BlockerPanel::sortPanels()
{
    const QList<QScreen*> order = screens();
    std::stable_sort(m_panels.begin(), m_panels.end(), [&](const auto& a, const auto& b) {
        return order.indexOf(a->screen.data()) < order.indexOf(b->screen.data());
    });
}

void BlockerPanel::holdInput()
{
    if (m_savedInputHolder && !m_panels.isEmpty()) m_kiosk->holdInput(m_panels.first()->window);
}

void BlockerPanel::reactivate()
{
    for (const auto& panel : std::as_const(m_panels))
        panel->window->raise();
    if (!m_panels.isEmpty()) m_panels.first()->window->activateWindow();
    holdInput();
}

void BlockerPanel::nativeWindowChanged(QObject* widget)
{
    for (const auto& panel : std::as_const(m_panels)) {
        if (panel->window != widget || !panel->window->internalWinId()) continue;
        // A new native window (Qt makes one when the reader needs another kind of surface)
        // starts on one workspace and without the grab, which ended with the old one; it takes
        // the grab once it is on screen.
        showOnEveryWorkspace(panel->window);
        panel->exposed = false;
    }
}

void BlockerPanel::exposureChanged(QWindow* window)
{
    for (const auto& panel : std::as_const(m_panels)) {
        if (!panel->window || panel->window->windowHandle() != window) continue;
        if (window->isExposed() == panel->exposed) return;
        panel->exposed = window->isExposed();
        if (!panel->exposed) {
            // The window manager took it away: another workspace, the desktop shown, minimised.
            QTimer::singleShot(0, this, &BlockerPanel::bringBack);
            return;
        }
        // A window manager forgets the workspaces of a window it saw withdrawn.
        showOnEveryWorkspace(panel->window);
        // Newly on screen, the first panel takes the keys and the grab (which needs a viewable
        // window).
        if (panel == m_panels.first()) reactivate();
        return;
    }
}

void BlockerPanel::bringBack()
{
    // The first panel last, so that it ends up with the keys; each takes the grab back once it is
    // on screen again.
    for (const auto& panel : m_panels | std::views::reverse) {
        if (panel->window && !panel->exposed && panel->window->isVisible())
            bringBackFromWindowManager(panel->window);
    }
}

QWidget* BlockerPanel::firstPanel() const
{
    return m_panels.isEmpty() ? nullptr : m_panels.first()->window.data();
}

void BlockerPanel::keysToFirstPanel()
{
    const QWindow* focused = QGuiApplication::focusWindow();
    const QWidget* first = firstPanel();
    if (!focused || !first || focused == first->windowHandle()) return;
    // What a screen opened over its panel (a sheet, a menu) keeps the keys it took. Any other
    // window gives them back: another panel, and the library window, which stays mapped under
    // the panels where the window manager can still focus it.
    if (focused->type() == Qt::Popup || focused->type() == Qt::ToolTip) return;
    for (const QWindow* over = focused->transientParent(); over; over = over->transientParent()) {
        const bool onAPanel = std::ranges::any_of(m_panels,
            [over](const auto& panel) { return panel->window && panel->window->windowHandle() == over; });
        if (onAPanel) return;
    }
    reactivate();
}

bool BlockerPanel::isQuitChord(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    constexpr auto chord = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    return (key->modifiers() & chord) == chord && key->key() == Qt::Key_Q;
}

bool BlockerPanel::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::WinIdChange:
        nativeWindowChanged(watched);
        return false;
    case QEvent::Expose:
        if (watched->isWindowType()) exposureChanged(static_cast<QWindow*>(watched));
        return false;
    case QEvent::Hide:
        // Closing a pop-up (a menu, a list) ends Qt's own grab, and the panel's with it.
        if (watched->isWindowType() && static_cast<QWindow*>(watched)->type() == Qt::Popup)
            QTimer::singleShot(0, this, &BlockerPanel::holdInput);
        return false;
    case QEvent::Shortcut:
        // Only the quit chord ends a session: no shortcut of the application (quit, read now,
        // close) acts while the panels are up.
        return true;
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
        break;
    default:
        return false;
    }
    // Input reaches a window first and is then handed on to its widgets; looking only at the
    // window's delivery counts each press once.
    if (!watched->isWindowType()) return false;
    m_stuckHint.note(event, firstPanel());
    if (isQuitChord(event)) {
        if (onQuit) onQuit();
        return true;
    }
    return false;
}
