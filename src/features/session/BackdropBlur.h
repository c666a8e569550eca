#pragma once
// A blur of what lies behind a window, painted from a blurred snapshot of the screen under it
// with a translucent material tint on top.
#include <QPixmap>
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

    // Paints the blur through this alpha mask (in widget coordinates); none paints it whole.
    void setMask(std::optional<QLinearGradient> mask);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void captureBackdrop();

    Material m_material = Material::popover;
    double m_opacity = 1.0;
    std::optional<QLinearGradient> m_mask;
    QPixmap m_backdrop;
};
