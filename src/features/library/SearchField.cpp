#include "features/library/SearchField.h"

#include "ui/Appearance.h"
#include "ui/FocusRing.h"
#include "ui/SymbolIcons.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

// The grey the field lays over the window, as the secondary text colour allows for.
const QColor fieldTint(128, 128, 128, 40);

} // namespace

SearchField::SearchField(const Metrics& metrics, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("searchField"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#searchField { background: rgba(%1, %2, %3, %4); border-radius: %5px; }")
                      .arg(fieldTint.red())
                      .arg(fieldTint.green())
                      .arg(fieldTint.blue())
                      .arg(fieldTint.alpha())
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
    m_edit->installEventFilter(this);
    m_row->addWidget(m_edit, 1);
    FocusRing::setRadius(this, metrics.radius);
    // A style sheet draws square corners where the radius passes half the height.
    setMinimumHeight(2 * metrics.radius);
    FocusRing::setFrame(m_edit, this);
    keepPlaceholderReadable();
}

bool SearchField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit) switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::PaletteChange:
        case QEvent::ApplicationPaletteChange:
        case QEvent::StyleChange:
        case QEvent::Show:
        case QEvent::ScreenChangeInternal:
            // Once the style sheet and the palette that arrive have settled.
            QMetaObject::invokeMethod(this, &SearchField::keepPlaceholderReadable, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    return QWidget::eventFilter(watched, event);
}

void SearchField::keepPlaceholderReadable()
{
    // The placeholder is the field's only visible label: its strokes as drawn, not only its colour,
    // stand out from the grey of the field. Small type drawn thin shows fainter than its colour.
    const QPalette around = parentWidget() ? parentWidget()->palette() : QApplication::palette(this);
    const QColor surface = Appearance::opaqueOver(fieldTint, around.color(QPalette::Window));
    const QColor readable
        = Appearance::withDrawnContrast(m_edit->placeholderText(), around.color(QPalette::PlaceholderText),
            m_edit->font(), m_edit->devicePixelRatioF(), surface, Appearance::textContrast);
    QPalette own = m_edit->palette();
    if (own.color(QPalette::Active, QPalette::PlaceholderText) == readable
        && own.color(QPalette::Inactive, QPalette::PlaceholderText) == readable)
        return;
    for (const auto group : { QPalette::Active, QPalette::Inactive })
        own.setColor(group, QPalette::PlaceholderText, readable);
    m_edit->setPalette(own);
}
