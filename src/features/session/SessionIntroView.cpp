#include "features/session/SessionIntroView.h"

#include "core/BidiText.h"

#include "features/session/SessionText.h"
#include "ui/AccessibleRoles.h"
#include "ui/Appearance.h"
#include "ui/BookCover.h"
#include "ui/ButtonStyles.h"
#include "ui/DesignTokens.h"
#include "ui/ElidedLabel.h"
#include "ui/FocusRing.h"
#include "ui/ProgressBars.h"
#include "ui/ScrollKeys.h"
#include "ui/SymbolIcons.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// A rounded tile tinted with the dimmed text colour.
class TintedCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { SessionText::paintTint(this, SpacingTokens::cardRadius); }
};

QLabel* label(const QString& text, const QFont& font, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

QString IntroBook::progressLabel() const
{
    const double percent = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) * 100 : 0;
    return QStringLiteral("%1% read").arg(std::llround(percent));
}

DottedLine::DottedLine(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(1);
}

void DottedLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor color = Appearance::withOpacity(palette().color(QPalette::PlaceholderText), 0.4);
    // Dashes of 2 pixels, 6 apart, each filled on its own: a dashed pen's many short runs Qt
    // spreads over its global pool and waits for, which on a busy processor held a frame.
    const int y = (height() - 1) / 2;
    for (int x = 0; x < width(); x += 8)
        painter.fillRect(QRect(x, y, std::min(2, width() - x), 1), color);
}

SessionIntroView::SessionIntroView(const QString& title, const std::optional<IntroBook>& book,
    const QList<SessionStat>& stats, const QString& goalLine, std::function<void()> onStart, QWidget* parent)
    : QWidget(parent)
    , onStart(std::move(onStart))
{
    setMaximumWidth(maxWidth);
    // The body's scroll bar, where it needs one, stays clear of the card's rounded corners: the
    // body scrolls below the top corners and a little in from the sides, so that the focus ring
    // round it, where it takes the focus, lies on the card.
    constexpr int barInset = 8;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(barInset, int(SpacingTokens::cardRadius), barInset, 0);
    outer->setSpacing(0);

    // Everything above the rule scrolls on a screen too short for it; the rule and Start reading
    // stay at the card's foot, in view whatever the screen's height.
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(40 - barInset, 40 - int(SpacingTokens::cardRadius), 40 - barInset, 24);
    layout->setSpacing(0);

    QFont titleFont = FontTokens::header(32);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.64);
    auto* heading = new AccessibleRoles::HeadingLabel(title, body);
    heading->setFont(titleFont);
    heading->setWordWrap(true);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);

    if (book) {
        layout->addSpacing(28);
        layout->addWidget(bookCard(*book, body));
    }

    layout->addSpacing(32);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(0);
    for (const SessionStat& stat : stats) {
        auto* tile = new QVBoxLayout;
        tile->setSpacing(6);
        auto* icon = new QLabel(body);
        icon->setPixmap(
            SymbolIcons::tinted(stat.icon, 26, Appearance::accent(palette()), devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        tile->addWidget(icon);
        auto* subtitle = SessionText::secondaryLabel(stat.subtitle, 13, body);
        subtitle->setAlignment(Qt::AlignCenter);
        tile->addWidget(subtitle);
        auto* value = label(stat.value, SessionText::font(19, QFont::DemiBold), body);
        value->setAlignment(Qt::AlignCenter);
        tile->addWidget(value);
        tile->addStretch();
        tiles->addLayout(tile, 1);
    }
    layout->addLayout(tiles);

    layout->addSpacing(28);
    auto* goal = SessionText::secondaryLabel(goalLine, 15, body);
    goal->setWordWrap(true);
    goal->setAlignment(Qt::AlignCenter);
    layout->addWidget(goal);

    auto* scroll = new IntroBodyScroll(this);
    scroll->setObjectName(QStringLiteral("introScroll"));
    // Where it takes the focus, it is a region named by the greeting that heads it.
    AccessibleRoles::setRole(scroll, QAccessible::Pane);
    scroll->setAccessibleName(title);
    // The body holds no control: where it scrolls, the area itself is a Tab stop, so that the
    // keys read what lies below its fold.
    scroll->setFocusPolicy(Qt::NoFocus);
    FocusRing::setRadius(scroll, 8);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(body);
    // The card shows through.
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    auto* foot = new QVBoxLayout;
    foot->setContentsMargins(40 - barInset, 12, 40 - barInset, 40);
    foot->setSpacing(0);
    foot->addWidget(new DottedLine(this));
    foot->addSpacing(24);
    auto* start
        = new StyledButton(PrimaryButtonStyle { .large = true }, QStringLiteral("Start reading"), this);
    start->setFont(SessionText::font(19, QFont::DemiBold));
    start->setContentsMargins(40, 18, 40, 18);
    foot->addWidget(start, 0, Qt::AlignHCenter);
    outer->addLayout(foot);
    connect(start, &QAbstractButton::clicked, this, [this] {
        if (this->onStart) this->onStart();
    });
    connect(
        scroll->verticalScrollBar(), &QScrollBar::rangeChanged, scroll, [scroll, start](int, int maximum) {
            if (maximum > 0) {
                scroll->setFocusPolicy(Qt::StrongFocus);
                return;
            }
            // Nothing left to scroll: the focus goes on to Start reading.
            if (scroll->hasFocus()) start->setFocus(Qt::OtherFocusReason);
            scroll->setFocusPolicy(Qt::NoFocus);
        });
    // The screen opens on Start reading: the keys that scroll a page scroll the body from there.
    m_body = scroll;
    start->installEventFilter(this);
}

bool SessionIntroView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && m_body && m_body->verticalScrollBar()->maximum() > 0) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = !(key->modifiers() & ~Qt::KeypadModifier);
        if (plain && ScrollKeys::scroll(m_body->verticalScrollBar(), key->key(), true)) return true;
    }
    return QWidget::eventFilter(watched, event);
}

IntroBodyScroll::IntroBodyScroll(QWidget* parent)
    : QScrollArea(parent)
{
    // The text scrolls a little inside the area's edges, so that the ring round the area borders
    // on the card rather than on whatever line lies at the fold.
    setViewportMargins(0, 3, 0, 3);
}

QSize IntroBodyScroll::sizeHint() const
{
    // Tall enough for the whole body at the width it has (or will have), where a plain scroll
    // area would stop at a few lines of text.
    const QWidget* body = widget();
    if (!body) return QScrollArea::sizeHint();
    const int width = testAttribute(Qt::WA_Resized) ? viewport()->width() : SessionIntroView::maxWidth;
    const int height = body->hasHeightForWidth() ? body->heightForWidth(width) : body->sizeHint().height();
    const QMargins margins = viewportMargins();
    return { body->sizeHint().width(), height + margins.top() + margins.bottom() };
}

QSize IntroBodyScroll::minimumSizeHint() const
{
    return { QScrollArea::minimumSizeHint().width(), 0 };
}

void IntroBodyScroll::keyPressEvent(QKeyEvent* event)
{
    // A scroll area leaves Home and End to what it holds; this one holds only text.
    if (!(event->modifiers() & ~Qt::KeypadModifier)
        && (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
        ScrollKeys::scroll(verticalScrollBar(), event->key(), false);
        return;
    }
    QScrollArea::keyPressEvent(event);
}

void IntroBodyScroll::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // The body's wrapped lines need another height at another width.
    if (event->oldSize().width() != event->size().width()) updateGeometry();
}

QWidget* SessionIntroView::bookCard(const IntroBook& book, QWidget* parent)
{
    auto* card = new TintedCard(parent);
    card->setObjectName(QStringLiteral("introBook"));
    card->setAccessibleName(
        QStringLiteral("Reading ") + BidiText::spoken(book.title) + QStringLiteral(". ") + book.counter);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    row->addWidget(new BookCover(book.title, book.coverData, 72, 108, card), 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    // At most two lines, the second ending in an ellipsis where the title goes on.
    auto* title = new ElidedLabel(book.title, 2, card);
    title->setFont(SessionText::font(17, QFont::DemiBold));
    column->addWidget(title);
    if (book.author) column->addWidget(SessionText::secondaryLabel(*book.author, 13, card));
    column->addWidget(SessionText::secondaryLabel(book.counter, 13, card));
    column->addWidget(new BookProgressBar(book.fraction, book.progressLabel(), card));
    column->addStretch();
    row->addLayout(column, 1);
    return card;
}
