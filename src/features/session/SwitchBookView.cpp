/*
 * Turns books into tappable rows under a "Read something else" heading. Each SwitchBookEntry
 * derives a subtitle, a clamped progress fraction and a percent label from the book's current and
 * total page counts. The view makes one EntryRow per entry, in the order given. A row reports a
 * click through the closure it was given, which forwards the entry's id to onSelect.
 */
#include "features/session/SwitchBookView.h"

#include "core/BidiText.h"

#include "features/session/SessionText.h"
#include "ui/DesignTokens.h"
#include "ui/PressFeedback.h"
#include "ui/ProgressBars.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <cmath>

namespace {

// A plain button: the row's own rounded tint is all the chrome it has.
class EntryRow : public QWidget {
public:
    EntryRow(const SwitchBookEntry& entry, std::function<void()> pressed, QWidget* parent)
        : QWidget(parent)
        , m_pressed(std::move(pressed))
    {
        setObjectName(QStringLiteral("switchRow"));
        setAccessibleName(entry.title);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(6);
        auto* title = new QLabel(entry.title, this);
        title->setTextFormat(Qt::PlainText);
        title->setFont(SessionText::font(17, QFont::DemiBold));
        column->addWidget(title);
        column->addWidget(SessionText::secondaryLabel(entry.subtitle, 13, this));
        column->addWidget(new BookProgressBar(entry.progress, entry.progressLabel, this));
        pressable(this);
    }

protected:
    void paintEvent(QPaintEvent*) override { SessionText::paintTint(this, SpacingTokens::cardRadius); }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A click counts only when the left button is released inside the row, so dragging off the
        // row before letting go cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_pressed();
    }

    // Accepting the press keeps it from passing up to the parent.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    std::function<void()> m_pressed;
};

} // namespace

SwitchBookEntry::SwitchBookEntry(const Book& book)
    : id(book.id)
    , title(book.title)
{
    const qint64 c = book.currentPage;
    const qint64 t = book.totalPages;
    // currentPage counts from zero. With c = 4 and t = 10 this gives "Page 5 of 10". With c = 10
    // and t = 10, or with t = 0, it gives "Finished".
    subtitle = c < t ? QStringLiteral("Page %1 of %2").arg(c + 1).arg(t) : QStringLiteral("Finished");
    const double r = t != 0 ? double(c) / double(t) : 0;
    progress = t >= 1 ? std::clamp(r, 0.0, 1.0) : 0;
    // The percent is rounded halves away from zero and capped at 100. With r = 0.345 it becomes
    // 34.5, then 35. A negative ratio or no pages gives 0.
    const qint64 percent = t >= 1 && r >= 0 ? std::llround(std::min(r, 1.0) * 100) : 0;
    progressLabel = QStringLiteral("%1% of ").arg(percent) + BidiText::isolated(title);
}

SwitchBookView::SwitchBookView(const QList<SwitchBookEntry>& entries, QWidget* parent)
    : QWidget(parent)
{
    setMaximumWidth(480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("Read something else"), this);
    QFont font = FontTokens::header(24, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.48);
    heading->setFont(font);
    column->addWidget(heading);
    for (const SwitchBookEntry& entry : entries) {
        // The id is copied out so that the closure holds a value, not a reference to the loop's
        // entry.
        const QUuid id = entry.id;
        column->addWidget(new EntryRow(
            entry, [this, id] { onSelect(id); }, this));
    }
    // The stretch keeps the rows packed at the top when the view is taller than they need.
    column->addStretch();
}
