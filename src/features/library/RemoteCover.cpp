/*
 * Shows a cover fetched by URL through the shared CoverImageLoader. The constructor takes cached
 * bytes at once or starts the load coroutine, which decodes the fetched bytes and repaints.
 * paintEvent clips to a rounded frame and fills it with the image, or with a faint tile while
 * nothing is decoded.
 */
#include "features/library/RemoteCover.h"

#include "features/library/CoverImageLoader.h"
#include "ui/Appearance.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

RemoteCover::RemoteCover(std::optional<QUrl> url, qreal cornerRadius, QWidget* parent)
    : QWidget(parent)
    , m_cornerRadius(cornerRadius)
{
    if (!url) return;
    if (auto bytes = CoverImageLoader::shared().cached(*url)) {
        m_image.loadFromData(*bytes);
        return;
    }
    load(*url);
}

RemoteCover::~RemoteCover()
{
    m_cancel.cancel();
}

void RemoteCover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.setClipPath(clip);
    if (m_image.isNull()) {
        painter.fillRect(
            rect(), Appearance::withOpacity(Appearance::secondary(Appearance::scheme(this)), 0.18));
        return;
    }
    const QSizeF image = m_image.size();
    // The larger ratio makes the image cover the whole widget: a 200×200 image in a 100×150 widget
    // gets scale 0.75 and is drawn 150×150 at x −25, and the clip crops the overflow.
    const qreal scale = std::max(width() / image.width(), height() / image.height());
    const QSizeF drawn = image * scale;
    painter.drawImage(
        QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), m_image);
}

QCoro::Task<> RemoteCover::load(QUrl url)
{
    QPointer<RemoteCover> self(this);
    QCoro::Task<std::optional<QByteArray>> fetching = CoverImageLoader::shared().fetch(url, m_cancel);
    const std::optional<QByteArray> bytes = co_await std::move(fetching);
    // Stops if the widget was destroyed during the fetch or no bytes came back.
    if (!self || !bytes) co_return;
    m_image.loadFromData(*bytes);
    update();
}
