#pragma once
// A book's cover at a chosen size: its own image when the bytes decode, else a generated card with
// the title's initial over the title.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QWidget>
#include <optional>

namespace BookCoverRules {

inline constexpr qreal cornerRadius = 10;

// The first user-perceived character of the title in upper case (may be longer, ß gives SS),
// after any direction marks or other format controls; "T" for a title with nothing else.
QString initial(const QString& title);
// 32-bit FNV-1a over the title's UTF-8 bytes: the same on every run and machine.
quint32 titleHash(const QString& title);
// Which of the five colour pairs a title gets.
int colorIndex(const QString& title);
// Background and foreground of a colour pair (index taken modulo 5).
QColor background(int index);
QColor foreground(int index);

// Size of the initial for a cover of that height.
qreal initialSize(qreal height);
// Where an image of `imageSize` lands to fill `frame` keeping its aspect ratio, centred.
QRectF fillRect(const QSizeF& imageSize, const QRectF& frame);

} // namespace BookCoverRules

class BookCover : public QWidget {
    Q_OBJECT
public:
    explicit BookCover(QWidget* parent = nullptr);
    BookCover(const QString& title, const std::optional<QByteArray>& imageData, qreal width, qreal height,
        QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return m_title; }
    // Encoded image bytes; absent or undecodable bytes give the generated cover.
    void setImageData(const std::optional<QByteArray>& imageData);
    // An image decoded already (off the GUI thread, say); a null one gives the generated cover.
    void setImage(const QImage& image);
    void setCoverSize(qreal width, qreal height);
    bool showsImage() const { return !m_image.isNull(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintGenerated(QPainter& painter, const QRectF& frame) const;

    QString m_title;
    QImage m_image;
    qreal m_width = 0;
    qreal m_height = 0;
};
