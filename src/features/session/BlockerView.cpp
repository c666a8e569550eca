#include "features/session/BlockerView.h"

#include "features/session/BackdropBlur.h"
#include "features/session/BlurWipeView.h"
#include "features/session/SessionText.h"
#include "ui/ButtonStyles.h"
#include "ui/DesignTokens.h"
#include "ui/FocusRing.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr int readerMinHeight = 280;
// A timer rather than a posted call: the events posted meanwhile (the frame among them) and the
// timers due are served first, which a chain of posted calls would keep waiting.
constexpr int nextTurnMs = 1;
// The margin above and below the cards on the shortest screens.
constexpr int narrowestMargin = 12;

// A rounded card on the window background colour.
class Card : public QWidget {
public:
    Card(qreal radius, QWidget* parent)
        : QWidget(parent)
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    qreal m_radius;
};

// The blurred backdrop behind the cards, the same as a finished wipe, with a soft shadow of the
// card of the phase on it: black at 10 %, in four layers growing to `shadowBlur` around the card
// moved down by `shadowDrop`. The shadow is made once each time the card moves, as four small
// strips along the card's edges that frames lay over the backdrop where they touch it: a whole
// screen's picture redrawn for it would cost far more than the shadow itself.
class Backdrop : public BackdropBlur {
public:
    static constexpr qreal shadowBlur = 6;
    static constexpr qreal shadowDrop = 2;
    static constexpr int shadowLayers = 4;

    explicit Backdrop(QWidget* parent)
        : BackdropBlur(Material::popover, 1.0, parent)
    {
    }

    void setCard(QWidget* card)
    {
        for (const QPointer<QWidget>& w : std::as_const(m_watched))
            if (w) w->removeEventFilter(this);
        m_watched.clear();
        m_card = card;
        // The card and what it lies in up to here: a scroll area moves what it holds.
        for (QWidget* w = card; w && w != this; w = w->parentWidget()) {
            w->installEventFilter(this);
            m_watched.append(w);
        }
        shadowChanged();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_watched.contains(watched)) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                shadowChanged();
                break;
            default:
                break;
            }
        }
        return BackdropBlur::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent* event) override
    {
        BackdropBlur::paintEvent(event);
        if (m_strips.empty() || alphaValue() <= 0) return;
        QPainter painter(this);
        painter.setOpacity(alphaValue());
        for (const QRect& rect : event->region()) {
            for (const Strip& strip : m_strips) {
                const QRect part = rect & strip.area;
                if (part.isEmpty()) continue;
                const qreal ratio = strip.shade.devicePixelRatio();
                painter.drawImage(part, strip.shade,
                    QRectF(
                        QPointF(part.topLeft() - strip.area.topLeft()) * ratio, QSizeF(part.size()) * ratio));
            }
        }
    }

private:
    // A part of the shadow: premultiplied black whose alpha is the shadow's darkness.
    struct Strip {
        QRect area;
        QImage shade;
    };

    // The part of the card that shows: a scroll area cuts off what it scrolls out of view.
    QRect cardRect() const
    {
        QRect rect(m_card->mapTo(this, QPoint(0, 0)), m_card->size());
        for (const QWidget* w = m_card->parentWidget(); w && w != this; w = w->parentWidget())
            rect &= QRect(w->mapTo(this, QPoint(0, 0)), w->size());
        return rect;
    }

    // Where the shadow of the card falls; none without a card on show.
    std::optional<QRect> shadowRect() const
    {
        if (!m_card || !m_card->isVisibleTo(this) || cardRect().isEmpty()) return std::nullopt;
        const int grow = int(std::ceil(shadowBlur)) + 1;
        return cardRect().translated(0, int(shadowDrop)).adjusted(-grow, -grow, grow, grow);
    }

    // The shadow's alpha, 0 to 255, at a pixel centre (device pixels) for a card at `card`.
    static int shadeAt(const QRectF& card, qreal ratio, qreal x, qreal y)
    {
        const qreal radius = SpacingTokens::cardRadius;
        const QPointF centre = card.center();
        const QPointF inner = QPointF(card.width() / 2 - radius, card.height() / 2 - radius);
        // Distance from the pixel's centre to the card's rounded outline, negative inside.
        const qreal qx = std::abs((x + 0.5) / ratio - centre.x()) - inner.x();
        const qreal qy = std::abs((y + 0.5) / ratio - centre.y()) - inner.y();
        const qreal outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
        const qreal distance = outside + std::min(std::max(qx, qy), 0.0) - radius;
        // Deep inside, the card covers it.
        if (distance < -2 * shadowBlur) return 0;
        const double layerAlpha = qRound(255 * 0.1 / shadowLayers) / 255.0;
        double keep = 1;
        for (int i = 1; i <= shadowLayers; ++i) {
            const qreal grow = shadowBlur * i / shadowLayers;
            const double coverage = std::clamp(0.5 - (distance - grow) * ratio, 0.0, 1.0);
            keep *= 1 - layerAlpha * coverage;
        }
        return qRound(255 * (1 - keep));
    }

    Strip makeStrip(const QRect& area, const QRectF& card, qreal ratio) const
    {
        QImage shade((QSizeF(area.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        shade.setDevicePixelRatio(ratio);
        const QPoint origin = (QPointF(area.topLeft()) * ratio).toPoint();
        // Along the straight edges the shade changes across the edge only.
        const qreal straightLeft = (card.left() + SpacingTokens::cardRadius) * ratio;
        const qreal straightRight = (card.right() - SpacingTokens::cardRadius) * ratio;
        const qreal straightTop = (card.top() + SpacingTokens::cardRadius) * ratio;
        const qreal straightBottom = (card.bottom() - SpacingTokens::cardRadius) * ratio;
        const QRgb* previous = nullptr;
        for (int y = 0; y < shade.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(shade.scanLine(y));
            const qreal py = origin.y() + y;
            const bool straightRow = py > straightTop && py + 1 < straightBottom;
            if (straightRow && previous) {
                std::memcpy(line, previous, size_t(shade.width()) * sizeof(QRgb));
                continue;
            }
            std::optional<QRgb> across;
            for (int x = 0; x < shade.width(); ++x) {
                const qreal px = origin.x() + x;
                if (px > straightLeft && px + 1 < straightRight) {
                    if (!across) across = qRgba(0, 0, 0, shadeAt(card, ratio, px, py));
                    line[x] = *across;
                } else {
                    line[x] = qRgba(0, 0, 0, shadeAt(card, ratio, px, py));
                }
            }
            if (straightRow) previous = line;
        }
        return { area, shade };
    }

    void shadowChanged()
    {
        const std::optional<QRect> now = shadowRect();
        if (now == m_shadowShown) return;
        m_shadowShown = now;
        const QRegion was = m_band;
        m_strips.clear();
        m_band = QRegion();
        if (now) {
            const QRectF card = QRectF(cardRect()).translated(0, shadowDrop);
            const int inset = int(std::ceil(2 * shadowBlur + SpacingTokens::cardRadius)) + 1;
            const QRect covered = card.toRect().adjusted(inset, inset, -inset, -inset);
            QList<QRect> areas;
            if (covered.isEmpty()) {
                areas = { *now };
            } else {
                areas = {
                    QRect(QPoint(now->left(), now->top()), QPoint(now->right(), covered.top() - 1)),
                    QRect(QPoint(now->left(), covered.bottom() + 1), QPoint(now->right(), now->bottom())),
                    QRect(QPoint(now->left(), covered.top()), QPoint(covered.left() - 1, covered.bottom())),
                    QRect(QPoint(covered.right() + 1, covered.top()), QPoint(now->right(), covered.bottom())),
                };
            }
            const qreal ratio = devicePixelRatioF();
            for (const QRect& area : std::as_const(areas)) {
                if (area.isEmpty()) continue;
                m_strips.push_back(makeStrip(area, card, ratio));
                m_band += area;
            }
        }
        update(was + m_band);
    }

    QPointer<QWidget> m_card;
    QList<QPointer<QWidget>> m_watched;
    std::optional<QRect> m_shadowShown;
    std::vector<Strip> m_strips;
    // Where the strips lie.
    QRegion m_band;
};

} // namespace

BlockerView::BlockerView(SessionBinding session, QWidget* parent)
    : QWidget(parent)
    , m_session(std::move(session))
{
    setObjectName(QStringLiteral("blockerView"));
    auto* stack = new QStackedLayout(this);
    stack->setStackingMode(QStackedLayout::StackOne);
    auto* screen = new Backdrop(this);
    m_row = new QHBoxLayout(screen);
    m_row->setContentsMargins(48, 48, 12, 48);
    m_row->setSpacing(0);
    m_row->addStretch(1);
    m_row->addStretch(1);
    stack->addWidget(screen);

    m_goalGlance.setSingleShot(true);
    m_goalGlance.setInterval(goalGlanceMs);
    connect(&m_goalGlance, &QTimer::timeout, this, [this] {
        if (!m_goalPanel || !m_goalPanel->isVisible()) return;
        const QWidget* focus = QApplication::focusWidget();
        m_goalPointerMoved = m_goalPointerMoved || QCursor::pos() != m_goalPointer;
        // Still in use: it stays while the keyboard is in it, or a pointer moved since it came.
        if ((m_goalPointerMoved && m_goalPanel->underMouse())
            || (focus && m_goalPanel->isAncestorOf(focus))) {
            m_goalGlance.start();
            return;
        }
        m_goalGlanced = true;
        m_goalPanel->hide();
    });
}

void BlockerView::setIntro(const QString& title, const std::optional<IntroBook>& book,
    const QList<SessionStat>& stats, const QString& goalLine)
{
    if (title == m_introTitle && book == m_introBook && stats == m_stats && goalLine == m_goalLine) return;
    m_introTitle = title;
    m_introBook = book;
    m_stats = stats;
    m_goalLine = goalLine;
    if (m_shown == BlockerPhase::intro) rebuildIntro();
}

void BlockerView::setGoalComplete(bool shown, const QString& subtitle)
{
    const bool rebuild = subtitle != m_goalSubtitle;
    if (!shown) {
        m_goalGlanced = false;
        m_goalGlance.stop();
    }
    m_goalComplete = shown;
    m_goalSubtitle = subtitle;
    if (!m_readerArea) return;
    if (rebuild && m_goalPanel) {
        m_goalPanel->hide();
        m_goalPanel->deleteLater();
        m_goalPanel = nullptr;
    }
    if (!m_goalPanel) {
        auto* panel = new Card(16, m_readerArea);
        panel->setObjectName(QStringLiteral("goalComplete"));
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(8);
        auto* title = new QLabel(QStringLiteral("Goal complete"), panel);
        title->setFont(SessionText::font(17, QFont::DemiBold));
        column->addWidget(title);
        if (!m_goalSubtitle.isEmpty())
            column->addWidget(SessionText::secondaryLabel(m_goalSubtitle, 13, panel));
        column->addSpacing(4);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        auto* keepOn = new StyledButton(BorderedButtonStyle {}, QStringLiteral("Continue reading"), panel);
        buttons->addWidget(keepOn);
        buttons->addStretch();
        auto* done
            = new StyledButton(PrimaryButtonStyle { .large = false }, QStringLiteral("Done Reading"), panel);
        buttons->addWidget(done);
        column->addLayout(buttons);
        connect(keepOn, &QAbstractButton::clicked, this, [this, keepOn = QPointer<QWidget>(keepOn)] {
            const bool hadFocus = keepOn && keepOn->hasFocus();
            QPointer<BlockerView> self(this);
            if (onContinueReading) onContinueReading();
            // The panel has gone: the keys go back to the page rather than to the next control.
            if (self && hadFocus && m_reader && (!keepOn || !keepOn->isVisible()))
                m_reader->setFocus(Qt::OtherFocusReason);
        });
        connect(done, &QAbstractButton::clicked, this, &BlockerView::finishReading);
        m_goalPanel = panel;
    }
    m_goalPanel->setVisible(m_goalComplete && !m_goalGlanced);
    // Its glance runs from when it first shows.
    if (m_goalPanel->isVisibleTo(m_readerArea) && !m_goalGlance.isActive()) {
        m_goalPointer = QCursor::pos();
        m_goalPointerMoved = false;
        m_goalGlance.start();
    }
    placeGoalPanel();
}

void BlockerView::setCardMaxWidth(qreal width)
{
    m_cardMaxWidth = width;
    if (m_card && m_readerArea) m_card->setMaximumWidth(qRound(width));
}

void BlockerView::refresh()
{
    const auto session = m_session.get ? m_session.get() : std::nullopt;
    if (!session) return;
    if (session->phase != m_shown) show(session->phase);
}

void BlockerView::show(BlockerPhase phase)
{
    auto* stack = static_cast<QStackedLayout*>(layout());
    const std::optional<BlockerPhase> was = m_shown;
    m_shown = phase;
    if (phase == BlockerPhase::blurring) {
        if (!m_wipe) {
            QPointer<BlockerView> self(this);
            auto complete = [self] {
                // The wipe's completion may come after the screen moved on, or went away.
                if (!self || !self->m_session.get) return;
                auto session = self->m_session.get();
                if (!session || session->phase != BlockerPhase::blurring) return;
                session->blurFinished(self->clock());
                self->m_session.set(*session);
                if (self) self->refresh();
            };
            m_wipe = makeWipe ? makeWipe(complete, this) : new BlurWipeView(complete, this);
            stack->insertWidget(0, m_wipe);
        }
        stack->setCurrentWidget(m_wipe);
        update();
        return;
    }

    stack->setCurrentIndex(stack->count() - 1);
    if (m_wipe) {
        m_wipe->hide();
        m_wipe->deleteLater();
    }
    if (!m_rail && rail) {
        m_rail = rail(m_row->parentWidget());
        if (m_rail) {
            // The whole height: a rail too short for one column of groups goes on in a second.
            m_row->addWidget(m_rail);
            m_rail->show();
        }
    }
    if (phase == BlockerPhase::intro) {
        rebuildIntro();
    } else if (was != BlockerPhase::reading && was != BlockerPhase::done) {
        // Each screen's reader is made, loading its page, in a turn of the event loop of its own
        // and shown in another, the intro staying until then: the web view draws its first frame
        // as it is shown, which with the making, on every screen in one turn, held the GUI thread
        // past a quarter second on a busy processor.
        dropPendingCard();
        makeReaderCardInTurn();
    }
    update();
}

namespace {

// Whether a reader card may be made or shown in this turn of the event loop: one step a turn, so
// that the making and the first frames of every screen's reader never add up in one.
bool takeReaderTurn()
{
    static bool taken = false;
    if (taken) return false;
    taken = true;
    QTimer::singleShot(nextTurnMs, qApp, [] { taken = false; });
    return true;
}

} // namespace

void BlockerView::makeReaderCardInTurn()
{
    const bool reading = m_shown == BlockerPhase::reading || m_shown == BlockerPhase::done;
    if (!reading || m_pendingCard || (m_card && m_card == m_cardSlot)) return;
    if (!takeReaderTurn()) {
        QTimer::singleShot(nextTurnMs, this, &BlockerView::makeReaderCardInTurn);
        return;
    }
    m_pendingCard = makeReaderCard();
    setGoalComplete(m_goalComplete, m_goalSubtitle);
    QTimer::singleShot(nextTurnMs, this, &BlockerView::placeReaderCard);
}

void BlockerView::placeReaderCard()
{
    if (!m_pendingCard) return;
    if (!takeReaderTurn()) {
        QTimer::singleShot(nextTurnMs, this, &BlockerView::placeReaderCard);
        return;
    }
    dropCard();
    m_card = std::exchange(m_pendingCard, nullptr);
    m_cardSlot = m_card;
    m_row->insertWidget(1, m_card, 1000);
    // Placed before it shows, so that the reader is drawn once at its size rather than first at
    // a default size and again when the layout gets to it.
    QSizePolicy policy = m_card->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_card->setSizePolicy(policy);
    m_row->activate();
    // Shown now rather than when the layout gets to it, so the panel is usable at once.
    m_card->show();
    // Keys turn pages from the start, without a click into the reader first.
    if (m_reader) m_reader->setFocus();
    static_cast<Backdrop*>(m_row->parentWidget())->setCard(m_card);
    setGoalComplete(m_goalComplete, m_goalSubtitle);
}

void BlockerView::dropPendingCard()
{
    if (!m_pendingCard) return;
    m_pendingCard->deleteLater();
    m_pendingCard = nullptr;
}

void BlockerView::dropCard()
{
    if (!m_cardSlot) return;
    // The card's own button may be what moved the session on; it goes once its signal is done.
    m_row->removeWidget(m_cardSlot);
    m_cardSlot->hide();
    m_cardSlot->deleteLater();
    m_cardSlot = nullptr;
    m_card = nullptr;
}

void BlockerView::rebuildIntro()
{
    dropPendingCard();
    dropCard();
    auto* card = new Card(SpacingTokens::cardRadius, m_row->parentWidget());
    card->setObjectName(QStringLiteral("introCard"));
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(0, 0, 0, 0);
    QPointer<BlockerView> self(this);
    inner->addWidget(new SessionIntroView(
        m_introTitle, m_introBook, m_stats, m_goalLine,
        [self] {
            if (!self || !self->m_session.get) return;
            auto session = self->m_session.get();
            if (!session || session->phase != BlockerPhase::intro) return;
            session->startReading(self->clock());
            self->m_session.set(*session);
            if (self) self->refresh();
        },
        card));
    m_card = card;
    // As wide as the room allows up to the card's limit, not as narrow as its wrapped lines; no
    // taller than its content, and shorter on a short screen, where its body scrolls.
    card->setMaximumWidth(SessionIntroView::maxWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // Centred in the height it is given.
    auto* holder = new QWidget(m_row->parentWidget());
    holder->setObjectName(QStringLiteral("introHolder"));
    holder->setMaximumWidth(SessionIntroView::maxWidth);
    holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Never what makes the screen wider than its display: while the rail is first laid out it
    // may ask for a few columns more than it keeps.
    holder->setMinimumWidth(160);
    auto* centred = new QVBoxLayout(holder);
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addStretch(1);
    centred->addWidget(card);
    centred->addStretch(1);
    m_cardSlot = holder;
    m_row->insertWidget(1, holder, 1000);
    holder->show();
    static_cast<Backdrop*>(m_row->parentWidget())->setCard(card);
    // The keyboard starts on the card's button, ringed from the first frame, with the rail's
    // buttons after it; a focus already on the rail stays there.
    const QWidget* focused = window()->focusWidget();
    if (focused && m_rail && m_rail->isAncestorOf(focused)) return;
    for (QWidget* w = card->nextInFocusChain(); w && w != card; w = w->nextInFocusChain())
        if (card->isAncestorOf(w) && qobject_cast<QAbstractButton*>(w) && (w->focusPolicy() & Qt::TabFocus)) {
            FocusRing::giveOnOpen(w);
            break;
        }
}

QWidget* BlockerView::makeReaderCard()
{
    auto* card = new Card(SpacingTokens::cardRadius, m_row->parentWidget());
    card->setObjectName(QStringLiteral("readerCard"));
    card->setMaximumWidth(qRound(m_cardMaxWidth));
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    m_readerArea = new QWidget(card);
    m_readerArea->setMinimumHeight(readerMinHeight);
    m_readerArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_readerArea->installEventFilter(this);
    column->addWidget(m_readerArea);
    auto* fill = new QVBoxLayout(m_readerArea);
    fill->setContentsMargins(0, 0, 0, 0);
    if (content) {
        m_reader = content(m_readerArea);
        if (m_reader) fill->addWidget(m_reader);
    }
    return card;
}

void BlockerView::keepShown(QWidget* footer)
{
    if (m_footer) m_footer->removeEventFilter(this);
    m_footer = footer;
    if (footer) footer->installEventFilter(this);
    placeGoalPanel();
}

void BlockerView::placeGoalPanel()
{
    if (!m_goalPanel || !m_readerArea) return;
    const int width = std::max(0, m_readerArea->width() - 32);
    const int height = m_goalPanel->heightForWidth(width) > 0 ? m_goalPanel->heightForWidth(width)
                                                              : m_goalPanel->sizeHint().height();
    // Over the bottom of the reader, which keeps its size underneath; above the footer's controls.
    int bottom = m_readerArea->height();
    if (m_footer && m_footer->isVisibleTo(m_readerArea) && m_readerArea->isAncestorOf(m_footer))
        bottom = m_footer->mapTo(m_readerArea, QPoint(0, 0)).y();
    m_goalPanel->setGeometry(16, bottom - height - 16, width, height);
    m_goalPanel->raise();
}

QSize BlockerView::minimumSizeHint() const
{
    QSize size = QWidget::minimumSizeHint();
    const QMargins margins = m_row->contentsMargins();
    size.rheight() -= margins.top() + margins.bottom() - 2 * narrowestMargin;
    return size;
}

void BlockerView::fitMargins()
{
    // The reader card's least height (the reader's and the card's padding) between the margins.
    constexpr int readerCardMin = readerMinHeight + 2 * 32;
    const int vertical = std::clamp((height() - readerCardMin) / 2, narrowestMargin, 48);
    const QMargins margins(48, vertical, 12, vertical);
    if (m_row->contentsMargins() != margins) m_row->setContentsMargins(margins);
}

void BlockerView::resizeEvent(QResizeEvent* event)
{
    fitMargins();
    QWidget::resizeEvent(event);
}

bool BlockerView::eventFilter(QObject* watched, QEvent* event)
{
    const bool moved = event->type() == QEvent::Resize || event->type() == QEvent::Move
        || event->type() == QEvent::Show || event->type() == QEvent::Hide;
    if ((watched == m_readerArea && event->type() == QEvent::Resize) || (watched == m_footer && moved))
        placeGoalPanel();
    return QWidget::eventFilter(watched, event);
}

void BlockerView::finishReading()
{
    auto session = m_session.get ? m_session.get() : std::nullopt;
    if (!session) return;
    const QDateTime now = clock();
    const std::optional<double> elapsed = session->elapsedSeconds(now);
    if (!session->tapDone(now)) return;
    m_session.set(*session);
    if (onDone) onDone(elapsed);
}
