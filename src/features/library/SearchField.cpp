#include "features/library/SearchField.h"

#include "ui/FocusRing.h"
#include "ui/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

SearchField::SearchField(const Metrics& metrics, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("searchField"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#searchField { background: rgba(128, 128, 128, 40); border-radius: %1px; }")
                      .arg(metrics.radius));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(metrics.margins);
    m_row->setSpacing(metrics.spacing);
    auto* glass = new QLabel(this);
    glass->setPixmap(SymbolIcons::tinted(QStringLiteral("magnifyingglass"), metrics.iconPixels,
        palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    m_row->addWidget(glass);
    m_edit = new QLineEdit(this);
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(QStringLiteral("Search free books"));
    m_edit->setAccessibleName(QStringLiteral("Search free books"));
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    m_row->addWidget(m_edit, 1);
    FocusRing::setRadius(this, metrics.radius);
    // A style sheet draws square corners where the radius passes half the height.
    setMinimumHeight(2 * metrics.radius);
    FocusRing::setFrame(m_edit, this);
}
