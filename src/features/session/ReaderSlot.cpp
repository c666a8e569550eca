#include "features/session/ReaderSlot.h"

#include "core/reader/ReaderHTML.h"
#include "core/reader/ReaderMath.h"
#include "ui/DesignTokens.h"

#include <QScrollBar>
#include <QTextBrowser>

namespace Readers {

// A text view of the book's HTML that reports the page its scroll position stands on.
ReaderSlot make(const ReaderRequest& request, QWidget* parent)
{
    auto* view = new QTextBrowser(parent);
    view->setObjectName(QStringLiteral("sessionReader"));
    view->setOpenLinks(false);
    view->setOpenExternalLinks(false);
    view->setFrameShape(QFrame::NoFrame);
    const SessionHostModel::ReaderChoice& choice = request.choice;
    // Only the book's own text: nothing is fetched for it.
    view->setHtml(choice.htmlBody);
    auto applyScale = [view](double scale) {
        view->setFont(FontTokens::body(ReaderHTML::fontSize(scale).chopped(2).toDouble()));
    };
    applyScale(request.textScale);

    const qint64 total = choice.bookTotal;
    auto report = [view, total, onProgress = request.onProgress] {
        if (!onProgress) return;
        const QScrollBar* bar = view->verticalScrollBar();
        // With nothing to scroll the whole text is in view, but only once the view is laid out.
        if (bar->maximum() <= 0 && !view->isVisible()) return;
        const double fraction = bar->maximum() > 0 ? double(bar->value()) / bar->maximum() : 1.0;
        onProgress(ReaderMath::page(std::clamp(fraction, 0.0, 1.0), total), total);
    };
    QObject::connect(view->verticalScrollBar(), &QScrollBar::valueChanged, view, report);
    QObject::connect(view->verticalScrollBar(), &QScrollBar::rangeChanged, view,
        [view, report, start = choice.startFraction(), placed = false](int, int max) mutable {
            // Opens at the bookmark once there is something to scroll.
            if (!placed && max > 0) {
                placed = true;
                view->verticalScrollBar()->setValue(qRound(start * max));
            }
            report();
        });
    return { view, applyScale };
}

} // namespace Readers
