#include "features/session/SessionIntroView.h"

#include "core/BidiText.h"

#include "features/session/SessionText.h"
#include "ui/Appearance.h"
#include "ui/BookCover.h"
#include "ui/ButtonStyles.h"
#include "ui/DesignTokens.h"
#include "ui/ProgressBars.h"
#include "ui/SymbolIcons.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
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
    QPen pen(Appearance::withOpacity(palette().color(QPalette::PlaceholderText), 0.4));
    pen.setWidthF(1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    // Dash lengths are in pen widths: 2 drawn, 6 apart.
    pen.setDashPattern({ 2, 6 });
    painter.setPen(pen);
    const qreal y = height() / 2.0;
    painter.drawLine(QPointF(0, y), QPointF(width(), y));
}

SessionIntroView::SessionIntroView(const QString& title, const std::optional<IntroBook>& book,
    const QList<SessionStat>& stats, const QString& goalLine, std::function<void()> onStart, QWidget* parent)
    : QWidget(parent)
    , onStart(std::move(onStart))
{
    setMaximumWidth(maxWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(0);

    QFont titleFont = FontTokens::header(32);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.64);
    auto* heading = label(title, titleFont, this);
    heading->setWordWrap(true);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);

    if (book) {
        layout->addSpacing(28);
        layout->addWidget(bookCard(*book));
    }

    layout->addSpacing(32);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(0);
    for (const SessionStat& stat : stats) {
        auto* tile = new QVBoxLayout;
        tile->setSpacing(6);
        auto* icon = new QLabel(this);
        icon->setPixmap(
            SymbolIcons::tinted(stat.icon, 26, Appearance::accent(palette()), devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        tile->addWidget(icon);
        auto* subtitle = SessionText::secondaryLabel(stat.subtitle, 13, this);
        subtitle->setAlignment(Qt::AlignCenter);
        tile->addWidget(subtitle);
        auto* value = label(stat.value, SessionText::font(19, QFont::DemiBold), this);
        value->setAlignment(Qt::AlignCenter);
        tile->addWidget(value);
        tile->addStretch();
        tiles->addLayout(tile, 1);
    }
    layout->addLayout(tiles);

    layout->addSpacing(28);
    auto* goal = SessionText::secondaryLabel(goalLine, 15, this);
    goal->setWordWrap(true);
    goal->setAlignment(Qt::AlignCenter);
    layout->addWidget(goal);

    layout->addSpacing(36);
    layout->addWidget(new DottedLine(this));

    layout->addSpacing(24);
    auto* start
        = new StyledButton(PrimaryButtonStyle { .large = true }, QStringLiteral("Start reading"), this);
    start->setFont(SessionText::font(19, QFont::DemiBold));
    start->setContentsMargins(40, 18, 40, 18);
    layout->addWidget(start, 0, Qt::AlignHCenter);
    connect(start, &QAbstractButton::clicked, this, [this] {
        if (this->onStart) this->onStart();
    });
}

QWidget* SessionIntroView::bookCard(const IntroBook& book)
{
    auto* card = new TintedCard(this);
    card->setObjectName(QStringLiteral("introBook"));
    card->setAccessibleName(
        QStringLiteral("Reading ") + BidiText::isolated(book.title) + QStringLiteral(". ") + book.counter);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    row->addWidget(new BookCover(book.title, book.coverData, 72, 108, card), 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* title = label(book.title, SessionText::font(17, QFont::DemiBold), card);
    title->setWordWrap(true);
    // At most two lines.
    title->setMaximumHeight(QFontMetrics(title->font()).lineSpacing() * 2);
    column->addWidget(title);
    if (book.author) column->addWidget(SessionText::secondaryLabel(*book.author, 13, card));
    column->addWidget(SessionText::secondaryLabel(book.counter, 13, card));
    column->addWidget(new BookProgressBar(book.fraction, book.progressLabel(), card));
    column->addStretch();
    row->addLayout(column, 1);
    return card;
}
