/*
 * Draws a book cover widget: when an image is set it fills a rounded frame, scaled to cover it and
 * cropped, and otherwise a generated card is drawn with a colour picked from the title, the
 * title's initial, and up to two title lines. The setters store the title, image and size and call
 * update(), so the next paintEvent picks up the change. paintEvent clips to the rounded frame
 * before choosing between the image and paintGenerated. The BookCoverRules functions are free
 * functions that paintGenerated calls each time it draws.
 */
#include "ui/BookCover.h"

#include "ui/DesignTokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <array>
#include <cmath>

namespace BookCoverRules {
namespace {

struct Pair {
    float r, g, b;
};
constexpr std::array<Pair, 5> backgrounds { {
    { 0.059f, 0.322f, 0.341f },
    { 0.35f, 0.22f, 0.16f },
    { 0.16f, 0.25f, 0.35f },
    { 0.45f, 0.32f, 0.2f },
    { 0.2f, 0.2f, 0.24f },
} };

} // namespace

QString initial(const QString& title)
{
    // Direction marks and other format controls draw nothing: the initial is what follows them.
    qsizetype start = 0;
    while (start < title.size()) {
        const char32_t c = QStringView(title).mid(start).toUcs4().value(0);
        if (QChar::category(c) != QChar::Other_Format && QChar::category(c) != QChar::Other_Control) break;
        // Code points above U+FFFF take two UTF-16 units, so the index moves past both halves of a
        // surrogate pair.
        start += QChar::requiresSurrogates(c) ? 2 : 1;
    }
    const QString shown = title.mid(start);
    if (shown.isEmpty()) return QStringLiteral("T");
    // A grapheme boundary keeps a base letter together with its combining marks. For example, "e"
    // followed by a combining acute accent yields both code units, not just the "e".
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, shown);
    const qsizetype end = finder.toNextBoundary();
    // If no boundary is found, the whole remaining string is used rather than nothing.
    return shown.left(end > 0 ? end : shown.size()).toUpper();
}

quint32 titleHash(const QString& title)
{
    quint32 hash = 2166136261u;
    // UTF-8 makes the input bytes the same on every platform. char may be signed, so the quint8
    // cast keeps byte 0xC3 as 195 instead of letting it sign-extend before the XOR.
    for (const char byte : title.toUtf8()) {
        // The byte is XORed in before the multiply, which is the FNV-1a order. The quint32
        // multiply wraps modulo 2^32.
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    return hash;
}

int colorIndex(const QString& title)
{
    // The hash is unsigned, so the result is always in 0..4.
    return int(titleHash(title) % backgrounds.size());
}

QColor background(int index)
{
    // This maps any int into 0..4, including negative ones. For example, -1 % 5 is -1, adding 5
    // gives 4, and 4 % 5 is 4; 7 gives 2.
    const Pair& p = backgrounds[size_t(((index % 5) + 5) % 5)];
    return QColor::fromRgbF(p.r, p.g, p.b);
}

// The index is ignored, so every colour pair has a white foreground.
QColor foreground(int)
{
    return QColor(Qt::white);
}

qreal initialSize(qreal height)
{
    // For example, a 150-pixel-high cover gets a 51-pixel initial. FontTokens::header then rounds
    // this to whole pixels.
    return height * 0.34;
}

QRectF fillRect(const QSizeF& imageSize, const QRectF& frame)
{
    // An empty image or frame would divide by zero below, so the frame itself is returned.
    if (imageSize.isEmpty() || frame.isEmpty()) return frame;
    // Taking the larger ratio makes the image cover the frame on both axes. For example, a 100×200
    // image in a 60×90 frame scales by max(0.6, 0.45) = 0.6 to 60×120. Its top lands at 45 − 60 =
    // −15, so 15 pixels above and below are cut off by the clip.
    const qreal scale = std::max(frame.width() / imageSize.width(), frame.height() / imageSize.height());
    const QSizeF size = imageSize * scale;
    return QRectF(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
        size.height());
}

} // namespace BookCoverRules

BookCover::BookCover(QWidget* parent)
    : QWidget(parent)
{
}

BookCover::BookCover(const QString& title, const std::optional<QByteArray>& imageData, qreal width,
    qreal height, QWidget* parent)
    : QWidget(parent)
{
    setTitle(title);
    setImageData(imageData);
    setCoverSize(width, height);
}

void BookCover::setTitle(const QString& title)
{
    m_title = title;
    update();
}

void BookCover::setImageData(const std::optional<QByteArray>& imageData)
{
    // Absent or empty bytes skip decoding. Bytes that fail to decode give a null QImage, and
    // either way the generated cover is drawn.
    setImage(imageData && !imageData->isEmpty() ? QImage::fromData(*imageData) : QImage());
}

void BookCover::setImage(const QImage& image)
{
    m_image = image;
    update();
}

void BookCover::setCoverSize(qreal width, qreal height)
{
    // Not-a-number and infinite sizes draw nothing; huge ones stop at the largest widget size.
    const auto sane = [](qreal v) { return std::isfinite(v) ? std::clamp<qreal>(v, 0, QWIDGETSIZE_MAX) : 0; };
    m_width = sane(width);
    m_height = sane(height);
    // Rounding up keeps a fractional size from cutting off its last pixel row: 99.2 becomes 100.
    // sizeHint rounds the same way.
    setFixedSize(qCeil(m_width), qCeil(m_height));
    updateGeometry();
    update();
}

QSize BookCover::sizeHint() const
{
    return QSize(qCeil(m_width), qCeil(m_height));
}

void BookCover::paintEvent(QPaintEvent*)
{
    const QRectF frame(0, 0, m_width, m_height);
    // A zero width or height returns before a QPainter is opened.
    if (frame.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHints(
        QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    QPainterPath clip;
    clip.addRoundedRect(frame, BookCoverRules::cornerRadius, BookCoverRules::cornerRadius);
    // The clip rounds the corners of the drawn image as well, since drawImage has no radius of its
    // own.
    painter.setClipPath(clip);
    if (!m_image.isNull())
        painter.drawImage(BookCoverRules::fillRect(m_image.size(), frame), m_image);
    else
        paintGenerated(painter, frame);
}

void BookCover::paintGenerated(QPainter& painter, const QRectF& frame) const
{
    const int index = BookCoverRules::colorIndex(m_title);
    const QColor fg = BookCoverRules::foreground(index);
    painter.setPen(Qt::NoPen);
    painter.setBrush(BookCoverRules::background(index));
    painter.drawRoundedRect(frame, BookCoverRules::cornerRadius, BookCoverRules::cornerRadius);

    const QFont initialFont = FontTokens::header(BookCoverRules::initialSize(m_height));
    const QFontMetricsF initialMetrics(initialFont);
    const QString letter = BookCoverRules::initial(m_title);

    // The title: at most two centred lines, the second cut with an ellipsis when the title runs on.
    QFont titleFont = FontTokens::body(9);
    titleFont.setWeight(QFont::Medium);
    const QFontMetricsF titleMetrics(titleFont);
    // 12 leaves 6 pixels on each side, matching the +6 offset where the lines are drawn. The
    // minimum of 1 keeps a very narrow cover from giving the layout a zero or negative width.
    const qreal lineWidth = qMax<qreal>(1, frame.width() - 12);
    QStringList lines;
    {
        QTextLayout layout(m_title, titleFont);
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        // Only two lines are created. The second takes all the remaining text from its start and
        // elides it, so any overflow ends in an ellipsis there.
        for (int n = 0; n < 2; ++n) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(lineWidth);
            if (n == 1) {
                lines << titleMetrics.elidedText(m_title.mid(line.textStart()), Qt::ElideRight, lineWidth);
            } else {
                lines << m_title.mid(line.textStart(), line.textLength()).trimmed();
            }
        }
        layout.endLayout();
    }
    // A blank line still reserves one title line's height, so the initial sits where it would over
    // a one-line title.
    if (lines.isEmpty()) lines << QString();

    const qreal spacing = 4;
    const qreal titleHeight = titleMetrics.height() * lines.size();
    const qreal total = initialMetrics.height() + spacing + titleHeight;
    // The initial, 4 pixels of spacing and the title lines are centred as one block. For example,
    // with an initial 60 high, two 12-high lines and a 150-high frame, the total is 88 and the
    // block starts at y = 75 − 44 = 31.
    qreal y = frame.center().y() - total / 2;

    painter.setFont(initialFont);
    painter.setPen(fg);
    painter.drawText(
        QRectF(frame.left(), y, frame.width(), initialMetrics.height()), Qt::AlignCenter, letter);
    y += initialMetrics.height() + spacing;

    QColor titleColor = fg;
    // The title is drawn at 85 % of the foreground's opacity.
    titleColor.setAlphaF(0.85f);
    painter.setFont(titleFont);
    painter.setPen(titleColor);
    for (const QString& line : std::as_const(lines)) {
        painter.drawText(
            QRectF(frame.left() + 6, y, lineWidth, titleMetrics.height()), Qt::AlignCenter, line);
        y += titleMetrics.height();
    }
}
