/*
 * Builds two shared onboarding widgets: a step's centred heading with an optional subtitle, and
 * the flow's capsule buttons. PillButton::make returns a StyledButton for the main action or a
 * bordered QPushButton otherwise. setCompact later switches either one between full and reduced
 * vertical padding.
 */
#include "features/onboarding/OnboardingParts.h"

#include "ui/AccessibleRoles.h"
#include "ui/ButtonStyles.h"
#include "ui/Compat.h"
#include "ui/DesignTokens.h"
#include "ui/FocusRing.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

StepHeader::StepHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* heading = new AccessibleRoles::HeadingLabel(title, this);
    // OnboardingView finds the heading by this name to pin or hide it in a short window, so the
    // name must stay as it is.
    heading->setObjectName(QStringLiteral("stepTitle"));
    QFont font = FontTokens::header(32);
    font.setLetterSpacing(QFont::AbsoluteSpacing, FontTokens::headerTracking(32));
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    column->addWidget(heading);
    if (subtitle) {
        auto* line = new QLabel(*subtitle, this);
        line->setObjectName(QStringLiteral("stepSubtitle"));
        // The subtitle is always shown as literal text, never as rich text.
        line->setTextFormat(Qt::PlainText);
        QFont body = line->font();
        body.setPixelSize(17);
        line->setFont(body);
        line->setForegroundRole(QPalette::PlaceholderText);
        line->setAlignment(Qt::AlignCenter);
        line->setWordWrap(true);
        column->addWidget(line);
    }
}

namespace PillButton {

QAbstractButton* make(const QString& title, bool prominent, QWidget* parent)
{
    QFont font;
    font.setPixelSize(19);
    font.setWeight(QFont::DemiBold);
    // The prominent button gets its full-size margins directly, so its "compact" property stays
    // unset until setCompact is first called.
    if (prominent) {
        auto* button = new StyledButton(PrimaryButtonStyle { true }, title, parent);
        button->setFont(font);
        button->setContentsMargins(40, 18, 40, 18);
        return button;
    }
    auto* button = new QPushButton(title, parent);
    button->setFont(font);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(Compat::extraLargeControlHeight);
    FocusRing::setRadius(button, FocusRing::capsule);
    // The property is still unset here, so this first call always gets past the early return and
    // applies the full-size style sheet.
    setCompact(button, false);
    return button;
}

void setCompact(QAbstractButton* button, bool compact)
{
    // Returns only when the property already holds the same value, so repeated calls on every
    // resize do not reset the style; an unset property never matches.
    if (button->property("compact").toBool() == compact && button->property("compact").isValid()) return;
    button->setProperty("compact", compact);
    if (qobject_cast<StyledButton*>(button)) {
        // Only the vertical margins change for StyledButton: 18 at full size, 10 when compact.
        button->setContentsMargins(40, compact ? 10 : 18, 40, compact ? 10 : 18);
        button->updateGeometry();
        return;
    }
    // With no minimum, a compact button can shrink to its content. The padding is 14px at full
    // size and 8px when compact; the radius is 26px and 19px.
    button->setMinimumHeight(compact ? 0 : Compat::extraLargeControlHeight);
    // A radius past half the height would draw square corners.
    button->setStyleSheet(QStringLiteral("QPushButton { padding: %1px 40px; border-radius: %2px; border: 1px "
                                         "solid rgba(128,128,128,120); }")
                              .arg(compact ? 8 : 14)
                              .arg(compact ? 19 : 26));
}

} // namespace PillButton
