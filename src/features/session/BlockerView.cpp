#include "features/session/BlockerView.h"

#include "features/session/BackdropBlur.h"
#include "features/session/BlurWipeView.h"
#include "features/session/SessionText.h"
#include "ui/ButtonStyles.h"
#include "ui/DesignTokens.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr int readerMinHeight = 280;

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
// moved down by `shadowDrop`. The shadow is drawn once into the backdrop's picture each time the
// card moves, never with each frame.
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
        if (m_card) m_card->removeEventFilter(this);
        m_card = card;
        if (card) card->installEventFilter(this);
        shadowChanged();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_card) {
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

    void decorate(QImage& composed) override
    {
        const std::optional<QRect> shadow = shadowRect();
        if (!shadow) return;
        const qreal ratio = composed.devicePixelRatio();
        const QRectF card = QRectF(m_card->geometry()).translated(0, shadowDrop);
        const qreal radius = SpacingTokens::cardRadius;
        const QPointF centre = card.center();
        const QPointF inner = QPointF(card.width() / 2 - radius, card.height() / 2 - radius);
        const QRect pixels
            = QRectF(QPointF(shadow->topLeft()) * ratio, QSizeF(shadow->size()) * ratio).toAlignedRect()
            & composed.rect();
        const double layerAlpha = qRound(255 * 0.1 / shadowLayers) / 255.0;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(composed.scanLine(y));
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                // Distance from the pixel's centre to the card's rounded outline, negative inside.
                const qreal qx = std::abs((x + 0.5) / ratio - centre.x()) - inner.x();
                const qreal qy = std::abs((y + 0.5) / ratio - centre.y()) - inner.y();
                const qreal outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
                const qreal distance = outside + std::min(std::max(qx, qy), 0.0) - radius;
                // Deep inside, the card covers it.
                if (distance < -2 * shadowBlur) continue;
                double keep = 1;
                for (int i = 1; i <= shadowLayers; ++i) {
                    const qreal grow = shadowBlur * i / shadowLayers;
                    const double coverage = std::clamp(0.5 - (distance - grow) * ratio, 0.0, 1.0);
                    keep *= 1 - layerAlpha * coverage;
                }
                const QRgb p = line[x];
                line[x] = qRgba(qRound(qRed(p) * keep), qRound(qGreen(p) * keep), qRound(qBlue(p) * keep),
                    qAlpha(p) + qRound((255 - qAlpha(p)) * (1 - keep)));
            }
        }
    }

private:
    // Where the shadow of the card falls; none without a card on show.
    std::optional<QRect> shadowRect() const
    {
        if (!m_card || m_card->isHidden()) return std::nullopt;
        const int grow = int(std::ceil(shadowBlur)) + 1;
        return m_card->geometry().translated(0, int(shadowDrop)).adjusted(-grow, -grow, grow, grow);
    }

    void shadowChanged()
    {
        const std::optional<QRect> now = shadowRect();
        if (now == m_shadowShown) return;
        for (const std::optional<QRect>& area : { m_shadowShown, now })
            if (area) update(*area);
        m_shadowShown = now;
        recompose();
    }

    QPointer<QWidget> m_card;
    std::optional<QRect> m_shadowShown;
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
        auto* keepOn = new QPushButton(QStringLiteral("Continue reading"), panel);
        buttons->addWidget(keepOn);
        buttons->addStretch();
        auto* done
            = new StyledButton(PrimaryButtonStyle { .large = false }, QStringLiteral("Done Reading"), panel);
        buttons->addWidget(done);
        column->addLayout(buttons);
        connect(keepOn, &QPushButton::clicked, this, [this] {
            if (onContinueReading) onContinueReading();
        });
        connect(done, &QAbstractButton::clicked, this, &BlockerView::finishReading);
        m_goalPanel = panel;
    }
    m_goalPanel->setVisible(m_goalComplete);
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
            m_row->addWidget(m_rail, 0, Qt::AlignVCenter);
            m_rail->show();
        }
    }
    if (phase == BlockerPhase::intro) {
        rebuildIntro();
    } else if (was != BlockerPhase::reading && was != BlockerPhase::done) {
        dropCard();
        m_card = makeReaderCard();
        m_row->insertWidget(1, m_card, 1000);
        // Shown now rather than when the layout gets to it, so the panel is usable at once.
        m_card->show();
        // Keys turn pages from the start, without a click into the reader first.
        if (m_reader) m_reader->setFocus();
        static_cast<Backdrop*>(m_row->parentWidget())->setCard(m_card);
        setGoalComplete(m_goalComplete, m_goalSubtitle);
    }
    update();
}

void BlockerView::dropCard()
{
    if (!m_card) return;
    // The card's own button may be what moved the session on; it goes once its signal is done.
    m_row->removeWidget(m_card);
    m_card->hide();
    m_card->deleteLater();
    m_card = nullptr;
}

void BlockerView::rebuildIntro()
{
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
    // As wide as the room allows up to the card's limit, not as narrow as its wrapped lines.
    card->setMaximumWidth(SessionIntroView::maxWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_row->insertWidget(1, card, 1000, Qt::AlignVCenter);
    card->show();
    static_cast<Backdrop*>(m_row->parentWidget())->setCard(card);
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

void BlockerView::placeGoalPanel()
{
    if (!m_goalPanel || !m_readerArea) return;
    const int width = std::max(0, m_readerArea->width() - 32);
    const int height = m_goalPanel->heightForWidth(width) > 0 ? m_goalPanel->heightForWidth(width)
                                                              : m_goalPanel->sizeHint().height();
    // Over the bottom of the reader, which keeps its size underneath.
    m_goalPanel->setGeometry(16, m_readerArea->height() - height - 16, width, height);
    m_goalPanel->raise();
}

bool BlockerView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_readerArea && event->type() == QEvent::Resize) placeGoalPanel();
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
