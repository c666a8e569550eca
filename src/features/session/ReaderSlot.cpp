/*
 * Builds the reader widget for a session's choice (a PDF view, a saved-article web view, or a book
 * web view) and wires in the request's progress and end callbacks. Each returned hook captures a
 * QPointer, so a call after the widget has been destroyed does nothing, or answers with no screen
 * start.
 */
#include "features/session/ReaderSlot.h"

#include "features/session/ArticleWebView.h"
#include "features/session/PdfReaderView.h"
#include "features/session/ReaderWebView.h"

#include <QPdfDocument>

namespace {

// A web reader's answer comes once its page has run the script.
template <class View> ScreenStartQuery screenStartOf(View* view)
{
    // A view that has gone answers absent at once, so the caller's callback always runs.
    return [view = QPointer<View>(view)](auto answer) {
        if (view)
            view->screenStart(std::move(answer));
        else
            answer(std::nullopt);
    };
}

} // namespace

namespace Readers {

ReaderSlot make(const ReaderRequest& request, QWidget* parent)
{
    const SessionHostModel::ReaderChoice& choice = request.choice;
    switch (choice.kind) {
    case SessionHostModel::ReaderKind::pdf: {
        // The load starts before the view exists; the view is then made the document's parent, so
        // the two are deleted together.
        auto* document = new QPdfDocument;
        document->load(choice.pdfPath);
        auto* view = new PdfReaderView(document, choice.startPage, request.onProgress, parent);
        view->onEnd = request.onEnd;
        // The view does not own its document; it goes with the view.
        document->setParent(view);
        // The PDF slot leaves setScale empty, so the host must check it before calling; its
        // screen-start answer comes at once rather than from a script.
        return { view, {}, [view = QPointer<PdfReaderView>(view)](auto answer) {
                    answer(view ? view->screenStart() : std::nullopt);
                } };
    }
    case SessionHostModel::ReaderKind::article: {
        auto* view = new ArticleWebView(choice.articleURL, choice.bookTotal, request.onProgress, parent);
        view->onEnd = request.onEnd;
        view->setSavedText(choice.title, choice.plainText, choice.htmlBody, request.textScale);
        return { view,
            [view = QPointer<ArticleWebView>(view)](double scale) {
                if (view) view->setScale(scale);
            },
            screenStartOf(view) };
    }
    // Books fall out of the switch to the shared code below it.
    case SessionHostModel::ReaderKind::book:
        break;
    }
    std::optional<QUrl> bundle;
    // A book folder becomes a file address; without one the web view gets no bundle and builds its
    // page from the stored text and HTML body.
    if (choice.bundleDir) bundle = QUrl::fromLocalFile(*choice.bundleDir);
    auto* view = new ReaderWebView({ choice.htmlBody, request.textScale, choice.bookTotal,
                                       choice.startFraction(), bundle, choice.plainText, choice.title },
        request.onProgress, parent);
    view->onEnd = request.onEnd;
    return { view,
        [view = QPointer<ReaderWebView>(view)](double scale) {
            if (view) view->setScale(scale);
        },
        screenStartOf(view) };
}

} // namespace Readers
