#include "app/shell/StuckHint.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace {

constexpr int shadowMargin = 8;
// The pill's bottom edge above the window's: low enough to lie in the margin under the session's
// card, clear of the read-aloud bar and every other control above it.
constexpr int bottomOffset = 12;

// The pill with the hint; it never takes clicks or focus. It is drawn inside the window it
// is about: a window of its own would stack under the full-screen panels.
class ToastView : public QWidget {
public:
    ToastView(const QString& text, QWidget* host)
        : QWidget(host)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);

        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(shadowMargin + 20, shadowMargin + 12, shadowMargin + 20, shadowMargin + 12);
        row->setSpacing(10);

        QFont font = this->font();
        font.setPixelSize(15);
        font.setWeight(QFont::Medium);

        auto* icon = new QLabel(this);
        const int iconSize = QFontMetrics(font).height();
        const QIcon symbol = QIcon::fromTheme(
            QStringLiteral("dialog-warning"), style()->standardIcon(QStyle::SP_MessageBoxWarning));
        icon->setPixmap(symbol.pixmap(iconSize, iconSize));
        row->addWidget(icon, 0, Qt::AlignVCenter);

        auto* label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("stuckHintText"));
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        row->addWidget(label, 0, Qt::AlignVCenter);
        adjustSize();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF pill = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
        const qreal radius = pill.height() / 2;
        p.setPen(Qt::NoPen);
        // A soft shadow one pixel down, then the pill.
        for (int i = 4; i >= 1; --i) {
            p.setBrush(QColor(0, 0, 0, int(255 * 0.2 / 4)));
            p.drawRoundedRect(pill.translated(0, 1).adjusted(-i, -i, i, i), radius + i, radius + i);
        }
        p.setBrush(QColor(0, 0, 0, int(255 * 0.88)));
        p.drawRoundedRect(pill, radius, radius);
    }
};

} // namespace

StuckHint::StuckHint(Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    if (!m_clock) {
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        m_clock = [elapsed] { return elapsed->elapsed(); };
    }
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &StuckHint::hide);
}

StuckHint::~StuckHint()
{
    delete m_toast;
}

bool StuckHint::isEscapeAttempt(const QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress)
        return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) return true;
    if (!(key->modifiers() & Qt::ControlModifier)) return false;
    switch (key->key()) {
    case Qt::Key_Q:
    case Qt::Key_W:
    case Qt::Key_H:
    case Qt::Key_Tab:
        return true;
    default:
        return false;
    }
}

void StuckHint::note(const QEvent* event, QWidget* host)
{
    if (!isEscapeAttempt(event)) return;
    const qint64 now = m_clock();
    m_attempts.removeIf([&](qint64 at) { return now - at >= window.count(); });
    m_attempts.append(now);
    if (m_attempts.size() >= attemptsNeeded) show(host);
}

void StuckHint::show(QWidget* host)
{
    const qint64 now = m_clock();
    if ((m_lastShown && now - *m_lastShown <= cooldown.count()) || m_toast || !host) return;
    m_lastShown = now;
    m_attempts.clear();

    auto* toast = new ToastView(message(), host);
    // Sized once shown, when its text has the font it is drawn in.
    toast->show();
    toast->adjustSize();
    toast->move(host->width() / 2 - toast->width() / 2,
        host->height() - bottomOffset - toast->height() + shadowMargin);
    toast->raise();
    m_toast = toast;
    m_hideTimer.start(toastDuration);
}

void StuckHint::hide()
{
    m_hideTimer.stop();
    if (m_toast) {
        m_toast->hide();
        m_toast->deleteLater();
        m_toast = nullptr;
    }
}
