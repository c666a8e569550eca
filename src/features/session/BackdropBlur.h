#pragma once
// A blur of what lies behind a window, painted from a blurred snapshot of the screen under it
// with a translucent material tint on top.
#include <QGradientStops>
#include <QImage>
#include <QWidget>

#include <optional>

class BackdropBlur : public QWidget {
    Q_OBJECT
public:
    enum class Material { popover, sidebar, hudWindow };

    explicit BackdropBlur(
        Material material = Material::popover, double opacity = 1.0, QWidget* parent = nullptr);

    Material material() const { return m_material; }
    void setMaterial(Material material);
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);
    // The alpha the blur is drawn with: the opacity kept within 0 to 1.
    double alphaValue() const;

    // Paints the blur through an alpha mask running from the top edge (0) to the bottom edge (1);
    // none paints it whole.
    void setMask(std::optional<QGradientStops> mask);

    // Makes the picture away from the GUI thread and leaves what lies under the blur showing until
    // it is there: for a blur that comes in faint, whose first frames hardly differ from that. Off,
    // no frame is drawn without the blur.
    void setMadeInBackground(bool inBackground) { m_inBackground = inBackground; }

    // What the picture is made from: the part of what lay behind the window that the blur covers.
    const QImage& pictureBehind() const { return m_behind; }
    // The picture every frame copies from, made once for the backdrop's size and look.
    QImage picture() { return composed(); }

    // The blurred and tinted picture of `behind`, `size` device pixels large. Made without Qt's
    // thread pool, which painting on the GUI thread would otherwise wait for.
    static QImage compose(const QImage& behind, QSize size, QColor tint);

    // What lies on `screen` where a full-screen window would cover it, taken before the window is
    // made; null where the platform cannot show it.
    static QPixmap grabBehind(QScreen* screen);
    // Gives `window` the picture of what lay behind it, so that every blur in it is made from that
    // rather than from a grab of its own.
    static void setPictureBehind(QWidget* window, const QPixmap& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void captureBackdrop();
    // Drops the picture, and any being made in the background.
    void forgetPicture();
    void composeInBackground();
    QColor tint() const;
    const QImage& composed();
    // The blurs of one window that cover the same part of what lies behind it in the same look
    // share one picture: the backdrop after the wipe finds the wipe's.
    QString pictureKey() const;
    QImage sharedPicture() const;
    void share(const QImage& picture) const;

    Material m_material = Material::popover;
    double m_opacity = 1.0;
    std::optional<QGradientStops> m_mask;
    QImage m_behind;
    // Which picture behind the window and which part of it m_behind is.
    QString m_behindKey;
    QImage m_tinted;
    // The picture of the look before, shown while the one for a new look is made.
    QImage m_previous;
    // Counts up each time the picture is dropped; one made in the background for an earlier
    // count is not used.
    int m_composition = 0;
    bool m_composing = false;
    bool m_inBackground = false;
};
