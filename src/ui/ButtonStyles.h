#pragma once
// The looks of labelled and icon buttons, and the button widget that draws them.
#include "ui/Appearance.h"
#include "ui/PressFeedback.h"

#include <QAbstractButton>
#include <QMarginsF>
#include <variant>

// A filled capsule in the scheme's contrast colour: black with a white label in light appearance,
// white with a black label in dark appearance; dimmed to 40 % when disabled.
struct PrimaryButtonStyle {
    // True: no padding of its own, the caller sizes the label (contents margins, fixed size).
    bool large = false;

    QColor labelColor(ColorScheme scheme) const;
    QColor fillColor(ColorScheme scheme) const;
    QMarginsF padding() const;
    static qreal opacity(bool enabled) { return enabled ? 1.0 : 0.4; }
};

// The label in the accent colour inside an accent capsule outline; no padding of its own.
struct OutlineButtonStyle {
    qreal lineWidth = 1;
};

// A bare icon button that only shrinks to 92 % while pressed.
struct PressScaleStyle { };

// The desktop's plain bordered button beside a primary one: a tinted capsule with the label in the
// scheme's text colour, padded as a small primary button.
struct BorderedButtonStyle {
    QColor fillColor(ColorScheme scheme) const;
    QColor labelColor(ColorScheme scheme) const;
    static qreal opacity(bool enabled) { return enabled ? 1.0 : 0.4; }
};

using ButtonStyle
    = std::variant<PrimaryButtonStyle, OutlineButtonStyle, PressScaleStyle, BorderedButtonStyle>;

// A button with a text and an optional symbol, drawn in one of the styles above.
class StyledButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit StyledButton(
        ButtonStyle style = PrimaryButtonStyle {}, const QString& text = {}, QWidget* parent = nullptr);

    const ButtonStyle& buttonStyle() const { return m_style; }
    void setButtonStyle(const ButtonStyle& style);
    // A system symbol shown before the text, in the label's colour.
    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }

    const PressFeedback& pressFeedback() const { return *m_feedback; }
    // The opacity and colours the button draws with now.
    qreal drawOpacity() const;
    QColor labelColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QSizeF labelSize() const;
    void applyStyle();

    ButtonStyle m_style;
    QString m_symbol;
    PressFeedback* m_feedback = nullptr;
};
