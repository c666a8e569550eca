#include "ui/TipRow.h"

#include "ui/Appearance.h"
#include "ui/DesignTokens.h"
#include "ui/SymbolIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

TipRow::TipRow(const QString& icon, const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_iconLabel(new QLabel(this))
    , m_textLabel(new QLabel(text, this))
{
    setMaximumWidth(maxWidth);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_iconLabel->setFixedWidth(24);
    m_iconLabel->setAlignment(Qt::AlignCenter);
    m_textLabel->setFont(FontTokens::body(14));
    m_textLabel->setTextFormat(Qt::PlainText);
    m_textLabel->setWordWrap(true);
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_textLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
    layout->addWidget(m_textLabel, 1, Qt::AlignVCenter);
    refreshColors();
}

QString TipRow::text() const
{
    return m_textLabel->text();
}

void TipRow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) refreshColors();
    QWidget::changeEvent(event);
}

void TipRow::refreshColors()
{
    m_iconLabel->setPixmap(
        SymbolIcons::tinted(m_icon, 16, Appearance::accent(palette()), devicePixelRatioF()));
    QPalette textPalette = m_textLabel->palette();
    textPalette.setColor(QPalette::WindowText, Appearance::secondary(Appearance::scheme(this)));
    m_textLabel->setPalette(textPalette);
}
