#pragma once
// Covers every screen with a frameless, stay-on-top, full-screen window on every workspace that
// shows the session screen while a reading session runs. While shown it holds the keyboard and
// the pointer (when trusted) and takes them back whenever they slip away, brings back a window
// the window manager hid, runs the main-thread watchdog, feeds the stuck hint, and quits the app
// on Ctrl+Alt+Meta+Q.
#include "app/shell/KioskControl.h"
#include "app/shell/MainThreadWatchdog.h"
#include "app/shell/StuckHint.h"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QPixmap;
class QScreen;
class QWidget;
class QWindow;

class BlockerPanel : public QObject {
    Q_OBJECT
public:
    // Builds the content for one screen; a widget cannot be shown on two screens at once.
    using ContentFactory = std::function<QWidget*(QScreen*)>;

    explicit BlockerPanel(std::unique_ptr<KioskControl> kiosk = {}, QObject* parent = nullptr);
    ~BlockerPanel() override;

    // Shows content on every screen, or replaces what is shown.
    void present(ContentFactory content);
    // Takes everything away again; harmless when nothing is shown.
    void dismiss();

    bool isShown() const { return m_presenting; }
    // One window per screen, in the order of QGuiApplication::screens().
    QList<QWidget*> panels() const;

    MainThreadWatchdog& watchdog() { return m_watchdog; }
    StuckHint& stuckHint() { return m_stuckHint; }

    // What the quit chord does; the owner ends the application through its one way out.
    std::function<void()> onQuit;
    // The screens to cover; QGuiApplication::screens unless replaced.
    std::function<QList<QScreen*>()> screens;
    // Reads pictures of the screens away from the GUI thread, one for each, once the future it is
    // given has finished: by then every window of the app on them has drawn what it had pending.
    // Nothing where that can't be done. ScreenGrab::inBackground unless replaced.
    std::function<std::optional<QFuture<QList<QImage>>>(const QList<QScreen*>&, QFuture<void>)> readScreens;

    static bool isQuitChord(const QEvent* event);

Q_SIGNALS:
    // Every screen of a presentation has its panel.
    void covered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Panel;

    // Covers the next screen read for `presentation`, and once all are, takes the input.
    void coverNext(int presentation);
    void coveredAll();
    QWidget* addPanel(QScreen* screen, const QPixmap& behind = {});
    void removePanel(QScreen* screen);
    void sortPanels();
    void holdInput();
    void reactivate();
    void nativeWindowChanged(QObject* widget);
    void exposureChanged(QWindow* window);
    void bringBack();
    void keysToFirstPanel();
    QWidget* firstPanel() const;

    std::unique_ptr<KioskControl> m_kiosk;
    MainThreadWatchdog m_watchdog;
    StuckHint m_stuckHint;
    QList<std::shared_ptr<Panel>> m_panels;
    ContentFactory m_content;
    bool m_presenting = false;
    // From a presentation's start until the screens read for it are covered; it counts up
    // with each.
    bool m_covering = false;
    int m_presentation = 0;
    int m_coverStep = 0;
    QList<std::pair<QPointer<QScreen>, QImage>> m_toCover;
    // Who held the input before the panel took it; set once per presentation.
    std::optional<QPointer<QWidget>> m_savedInputHolder;
};
