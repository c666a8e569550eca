#include "ui/ElidedLabel.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>

ElidedLabel::ElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(text, parent)
    , m_maxLines(std::max(1, maxLines))
{
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ElidedLabel::shownLines(int width) const
{
    QStringList lines;
    if (width <= 0) return lines;
    const QString whole = text();
    const QFontMetrics metrics(font());
    QTextLayout layout(whole, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == m_maxLines - 1) {
            const QString rest = whole.mid(line.textStart()).simplified();
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(whole.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

bool ElidedLabel::isElided() const
{
    return shownLines(contentsRect().width()).join(QLatin1Char(' ')) != text().simplified();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    const int width = metrics.horizontalAdvance(text().simplified()) + 1;
    return QSize(width, metrics.lineSpacing()).grownBy(margins);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for an ellipsis; the height of one line.
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(QStringLiteral("W\u2026")), metrics.lineSpacing())
        .grownBy(contentsMargins());
}

int ElidedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const auto lines = shownLines(width - margins.left() - margins.right());
    return int(std::max<qsizetype>(1, lines.size())) * QFontMetrics(font()).lineSpacing() + margins.top()
        + margins.bottom();
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect box = contentsRect();
    const QStringList lines = shownLines(box.width());
    const QFontMetrics metrics(font());
    const int height = int(lines.size()) * metrics.lineSpacing();
    int y = box.top();
    if (alignment() & Qt::AlignVCenter) y += (box.height() - height) / 2;
    if (alignment() & Qt::AlignBottom) y += box.height() - height;
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    for (const QString& line : lines) {
        painter.drawText(QRect(box.left(), y, box.width(), metrics.lineSpacing()),
            int(horizontal ? horizontal : Qt::AlignLeft) | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

ElidedLabel* elidedLabel(const QString& text, int maxLines, int pixels, QFont::Weight weight, QWidget* parent)
{
    auto* label = new ElidedLabel(text, maxLines, parent);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}
