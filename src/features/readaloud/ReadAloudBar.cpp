/*
 * Draws the read-aloud control strip: a play or pause button, stop and rate buttons shown only
 * while playing or paused, a flexible gap and a position line. The owner passes a Values struct to
 * setValues. refresh then derives every button's symbol, fill, accessible name, tooltip and
 * visibility from it, and runs again on a palette change so that colours follow the scheme. Clicks
 * go to the onPlayPause, onStop and onCycleRate callbacks when they are set. PositionLine elides
 * its text to fit, takes tab focus only while the text is cut, and then shows the whole text as a
 * tooltip.
 */
#include "features/readaloud/ReadAloudBar.h"

#include "ui/AccessibleRoles.h"
#include "ui/Appearance.h"
#include "ui/DesignTokens.h"
#include "ui/FocusRing.h"
#include "ui/SymbolIcons.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QToolTip>

namespace {

constexpr int buttonSide = 36;
constexpr int symbolGap = 4;

// Body font at the given size in demi-bold, used for the rate label.
QFont semibold(qreal size)
{
    QFont font = FontTokens::body(size);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

// The speaker symbol and the position text, which is cut off rather than wrapped: the whole text
// is its tooltip and what assistive technology reads, for a screen too narrow for it.
class ReadAloudBar::PositionLine : public QWidget {
public:
    // The fixed vertical policy keeps the line at its hinted height while its width follows the
    // layout.
    explicit PositionLine(QWidget* parent)
        : QWidget(parent)
    {
        setFont(FontTokens::body(13));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        AccessibleRoles::setRole(this, QAccessible::StaticText);
    }

    // An unchanged text returns at once, so a refresh that repeats the text neither relayouts nor
    // repaints. A new one updates the name and tooltip to the whole text, then rechecks whether it
    // is cut.
    void setText(const QString& text)
    {
        if (text == m_text) return;
        m_text = text;
        setAccessibleName(text);
        setToolTip(text);
        updateGeometry();
        update();
        followCut();
    }

    // Room is the width less the icon and gap, never below 0. For example, width 200 with a font
    // 18 high gives a 16 icon and 180 for the text.
    QString shownText() const
    {
        const int room = std::max(0, width() - iconSize() - symbolGap);
        return fontMetrics().elidedText(m_text, Qt::ElideRight, room);
    }

    // The width fits the icon, the gap and the whole text, plus 1 pixel.
    QSize sizeHint() const override
    {
        return { iconSize() + symbolGap + fontMetrics().horizontalAdvance(m_text) + 1,
            std::max(iconSize(), fontMetrics().height()) };
    }
    // The layout may shrink the line down to the icon alone, with the text elided to fit.
    QSize minimumSizeHint() const override { return { iconSize(), sizeHint().height() }; }

protected:
    // Width decides whether the text is cut, so every resize rechecks the focus policy.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        followCut();
    }
    // Focused, a cut-off text shows whole where the keyboard is, as the pointer's tooltip does.
    void focusInEvent(QFocusEvent* event) override
    {
        QWidget::focusInEvent(event);
        showWhole();
        // Letting go of the key that brought the focus here hides a tooltip: shown again then.
        qApp->installEventFilter(this);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QWidget::focusOutEvent(event);
        // The application-wide filter is dropped with the focus, so it never outlives it.
        qApp->removeEventFilter(this);
        QToolTip::hideText();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the first real key release counts, and the filter removes itself at once. The
        // queued call shows the tooltip after that release has been handled, and only if the focus
        // is still here. The event is never consumed.
        if (event->type() == QEvent::KeyRelease && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
            qApp->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (hasFocus()) showWhole();
                },
                Qt::QueuedConnection);
        }
        return QWidget::eventFilter(watched, event);
    }

    // The icon is centred vertically at the left edge, and the elided text is drawn to its right
    // in the same secondary colour.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor color = Appearance::secondary(Appearance::scheme(this));
        const QPixmap icon
            = SymbolIcons::tinted(u"speaker.wave.2"_qs, iconSize(), color, devicePixelRatioF());
        painter.drawPixmap(0, (height() - iconSize()) / 2, icon);
        painter.setPen(color);
        const QRect textRect = rect().adjusted(iconSize() + symbolGap, 0, 0, 0);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
    }

private:
    // The icon is 2 pixels shorter than the line height.
    int iconSize() const { return fontMetrics().height() - 2; }
    void showWhole()
    {
        // The tooltip shows only for cut text and is placed just under the line's left edge.
        if (shownText() != m_text) QToolTip::showText(mapToGlobal(QPoint(0, height())), m_text, this);
    }
    // Tab stops on the text only while it is cut off, so that its whole can be read by keyboard.
    void followCut() { setFocusPolicy(shownText() != m_text ? Qt::TabFocus : Qt::NoFocus); }

    QString m_text;
};

ReadAloudBar::Button::Button(QSize size, QWidget* parent)
    : QAbstractButton(parent)
    , m_size(size)
{
    setCursor(Qt::PointingHandCursor);
    // Tab focus only, so a click does not move the keyboard focus to the button.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    FocusRing::setRadius(this, FocusRing::capsule);
}

// The default fill is an invalid QColor, which paintEvent treats as no circle.
void ReadAloudBar::Button::setLook(
    const QString& symbol, int symbolSize, const QColor& foreground, const QColor& fill)
{
    m_symbol = symbol;
    m_symbolSize = symbolSize;
    m_foreground = foreground;
    m_fill = fill;
    update();
}

QSize ReadAloudBar::Button::sizeHint() const
{
    // Symbol buttons and empty text keep the given size. A rate text 40 wide in a 44-wide button
    // grows it to 52.
    if (!m_symbol.isEmpty() || text().isEmpty()) return m_size;
    // A text button is at least its given width and grows with a longer text.
    return { std::max(m_size.width(), fontMetrics().horizontalAdvance(text()) + 12), m_size.height() };
}

void ReadAloudBar::Button::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The circle uses the smaller side, centred, so a button wider than it is tall still gets a
    // circle.
    if (m_fill.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        const int side = std::min(width(), height());
        painter.drawEllipse(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
    }
    // A symbol replaces the text. Both are never drawn.
    if (!m_symbol.isEmpty()) {
        const QPixmap pixmap = SymbolIcons::tinted(m_symbol, m_symbolSize, m_foreground, devicePixelRatioF());
        painter.drawPixmap((width() - m_symbolSize) / 2, (height() - m_symbolSize) / 2, pixmap);
        return;
    }
    painter.setPen(m_foreground);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

ReadAloudBar::ReadAloudBar(QWidget* parent)
    : QWidget(parent)
    , m_play(new Button({ buttonSide, buttonSide }, this))
    , m_stop(new Button({ buttonSide, buttonSide }, this))
    , m_rate(new Button({ 44, buttonSide }, this))
    , m_line(new PositionLine(this))
{
    AccessibleRoles::setRole(this, QAccessible::ToolBar);
    setAccessibleName(u"Read aloud"_qs);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    row->addWidget(m_play, 0, Qt::AlignVCenter);
    row->addWidget(m_stop, 0, Qt::AlignVCenter);
    row->addWidget(m_rate, 0, Qt::AlignVCenter);
    // The flexible space: at least 4 wide beside the row's own spacing.
    row->addItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_line, 0, Qt::AlignVCenter);

    m_stop->setAccessibleName(stopName);
    m_stop->setToolTip(stopName);
    m_rate->setToolTip(u"Cycle speech rate"_qs);
    m_rate->setFont(semibold(13));

    connect(m_play, &QAbstractButton::clicked, this, [this] {
        if (onPlayPause) onPlayPause();
    });
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (onStop) onStop();
    });
    connect(m_rate, &QAbstractButton::clicked, this, [this] {
        if (onCycleRate) onCycleRate();
    });
    // Builds the initial look from the default Values.
    refresh();
}

void ReadAloudBar::setValues(const Values& values)
{
    // The defaulted comparison skips a refresh when nothing changed.
    if (values == m_values) return;
    m_values = values;
    refresh();
}

QString ReadAloudBar::shownPositionText() const
{
    return m_line->shownText();
}

QWidget* ReadAloudBar::positionLine() const
{
    return m_line;
}

void ReadAloudBar::refresh()
{
    const ColorScheme scheme = Appearance::scheme(this);
    const QColor secondary = Appearance::secondary(scheme);

    // Playing takes precedence over starting, so if both flags are set the button offers to pause.
    const QString playLabel = m_values.isPlaying ? pauseName
        : m_values.isStarting                    ? startingName
                                                 : u"Read aloud"_qs;
    // When play is unavailable, the circle is the secondary colour at 25% instead of the accent.
    const QColor playFill
        = m_values.canPlay ? Appearance::accent(palette()) : Appearance::withOpacity(secondary, 0.25);
    const QString playSymbol = m_values.isPlaying ? u"pause.fill"_qs
        : m_values.isStarting                     ? u"ellipsis"_qs
                                                  : u"play.fill"_qs;
    m_play->setLook(playSymbol, 15, Qt::white, playFill);
    m_play->setEnabled(m_values.canPlay);
    m_play->setAccessibleName(playLabel);
    // A reason for disabled play replaces the label as the tooltip.
    m_play->setToolTip(m_values.playDisabledReason.value_or(playLabel));

    // Stop and rate show only while playing or paused; starting alone shows neither.
    const bool listening = m_values.isPlaying || m_values.isPaused;
    m_stop->setLook(u"stop.fill"_qs, 14, Appearance::primary(scheme));
    m_stop->setVisible(listening);
    // The label is shown verbatim: it is a number, not a phrase to translate.
    m_rate->setText(m_values.rateLabel);
    // An empty symbol makes the rate button draw its text, with no fill.
    m_rate->setLook({}, 0, secondary);
    m_rate->setAccessibleName(rateName(m_values.rateLabel));
    m_rate->setVisible(listening);

    m_line->setText(m_values.positionText);
    update();
}

void ReadAloudBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Appearance::withOpacity(Appearance::secondary(Appearance::scheme(this)), 0.08));
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Insetting half a pixel keeps the antialiased edge sharp. A radius of half the height gives
    // the strip round ends.
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
}

void ReadAloudBar::changeEvent(QEvent* event)
{
    // Colours come from the palette and scheme, so a palette change rebuilds the buttons before
    // the base class handles the event.
    if (event->type() == QEvent::PaletteChange) refresh();
    QWidget::changeEvent(event);
}
