/*
 * Shows a saved article's live web page in a view on one shared profile, and turns the page's
 * scroll fraction into page numbers for the owner. The Page subclass refuses non-web navigations,
 * popups, permissions, full screen and script dialogs, and tracks the main-frame addresses that
 * the article's own load reached, redirects included; pages are reported only while the view is on
 * one of those. A failed or erroring load of those addresses, or a page process that keeps dying,
 * swaps in a reader of the saved text. Loading the URL again removes it.
 */
#include "features/session/ArticleWebView.h"

#include "core/reader/ReaderHTML.h"
#include "features/session/ReaderPageBridge.h"
#include "features/session/ReaderWebView.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>

namespace {

bool isWeb(const QUrl& url)
{
    return url.scheme() == u"https"_qs || url.scheme() == u"http"_qs;
}

QUrl withoutFragment(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveFragment);
}

// One profile for every article view: nothing kept on disk, no downloads, no error page.
QWebEngineProfile* articleProfile()
{
    // A QPointer, so a profile deleted with the application is rebuilt rather than handed out
    // dangling.
    static QPointer<QWebEngineProfile> profile;
    if (profile) return profile;
    profile = new QWebEngineProfile(QCoreApplication::instance());
    QWebEngineSettings* s = profile->settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    // Every download is cancelled as soon as it is asked for, so none reaches the disk.
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
        [](QWebEngineDownloadRequest* download) { download->cancel(); });
    return profile;
}

} // namespace

class ArticleWebView::Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, ArticleWebView* owner)
        : QWebEnginePage(profile, owner)
    {
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
        connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    }

    // The addresses the article's own load reached, redirects included.
    QList<QUrl> articleAddresses;
    bool followingArticle = false;

protected:
    // Subframes may load any web address; only main-frame navigations change which addresses count
    // as the article.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (!isWeb(url)) return false;
        if (!isMainFrame) return true;
        const QUrl address = withoutFragment(url);
        if (type == NavigationTypeRedirect) {
            if (followingArticle && !articleAddresses.contains(address)) articleAddresses.append(address);
        } else {
            followingArticle = type == NavigationTypeTyped || articleAddresses.contains(address);
        }
        return true;
    }

    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl&, const QString&) override { }
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override
    {
    }
};

ArticleWebView::ArticleWebView(const QUrl& url, qint64 totalPages, Progress onProgress, QWidget* parent)
    : QWidget(parent)
    , onProgress(std::move(onProgress))
    , m_url(url)
    , m_totalPages(std::max<qint64>(1, totalPages))
{
    m_view = new QWebEngineView(this);
    m_page = new Page(articleProfile(), this);
    m_view->setPage(m_page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Focus given to the reader is the page's, so keys scroll it.
    setFocusProxy(m_view);

    m_channel = new ProgressChannel(this);
    m_channel->onFraction = [this](double fraction) {
        // Fraction to page, NaN taken as 0 and kept within 0 to 1: with 10 pages, 0.5 gives page 5
        // and 1.0 gives floor(10) = 10, held to the last page, 9.
        const qint64 page = std::min(
            qint64(std::floor(std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0) * m_totalPages)),
            m_totalPages - 1);
        // Only the article's own fraction is kept as the place that a reload after a crash goes
        // back to.
        if (showsArticle()) m_shownFraction = fraction;
        report(page, m_channel->beyondScreen,
            std::max(page, ReaderPageBridge::endPage(fraction, m_channel->viewEnd, m_totalPages)));
        if (fraction >= 1 && showsArticle() && onEnd) onEnd();
    };
    m_channel->install(m_page);
    m_text = new PageText(this, m_view);
    m_text->install(m_page);
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        m_loading = false;
        // A finished load starts at the top, as a move from beyond the screen, so no pages in
        // between count as passed.
        if (ok) report(0, true, 0);
        if (ok && m_returnTo) {
            // A reload after the process ended starts at the top: back to the place last shown.
            m_page->runJavaScript(u"(()=>{const e=document.scrollingElement||document.documentElement;"
                                  "e.scrollTop=(e.scrollHeight-innerHeight)*%1})()"_qs.arg(*m_returnTo),
                QWebEngineScript::ApplicationWorld);
        }
        // Cleared after every load, so a later ordinary load does not scroll back.
        m_returnTo.reset();
    });
    connect(m_page, &QWebEnginePage::loadingChanged, this, &ArticleWebView::loadingChanged);
    ReaderPageBridge::whenProcessFails(m_page, this, [this](int exitCode) { rendererGone(exitCode); });
    loadURL();
}

void ArticleWebView::rendererGone(int exitCode)
{
    // Nothing is drawn without the process. The engine's reload keeps the place read; a page that
    // takes its process down each time it is shown leaves its saved text after a few tries.
    constexpr int reloadsAllowed = 3;
    qWarning("The article's page process ended (exit code %d)", exitCode);
    // The first three deaths reload; at the fourth the counter already reads 3 and the saved text
    // is shown instead.
    if (m_rendererReloads++ >= reloadsAllowed) return showSavedText();
    // The reloaded page's first report must not count the pages between as read.
    m_channel->beyondScreen = true;
    // May be empty when nothing of the article was reported yet; the reload then stays at the top.
    m_returnTo = m_shownFraction;
    m_page->triggerAction(QWebEnginePage::Reload);
}

QString ArticleWebView::unreachableNotice()
{
    return QStringLiteral("This page could not be reached, so the text saved with the article is shown.");
}

void ArticleWebView::setSavedText(
    const QString& title, const StoredText& text, const StoredText& html, double scale)
{
    m_savedTitle = title;
    m_text->title = title;
    m_savedText = text;
    m_savedHtml = html;
    m_scale = scale;
}

void ArticleWebView::setScale(double scale)
{
    m_scale = scale;
    if (m_savedView) m_savedView->setScale(scale);
}

void ArticleWebView::loadingChanged(const QWebEngineLoadingInfo& info)
{
    // Net's "aborted" is another load taking over, not a page that failed.
    constexpr int aborted = -3;
    // An HTTP status of 400 or more counts as a failure even when the load itself finished.
    const bool httpError
        = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400;
    const bool failed
        = (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.errorCode() != aborted)
        || (info.status() != QWebEngineLoadingInfo::LoadStartedStatus && httpError);
    // Only the article's own load: a page reached from it is the reader's business.
    if (!failed || !m_page->followingArticle
        || !m_page->articleAddresses.contains(withoutFragment(info.url())))
        return;
    showSavedText();
}

void ArticleWebView::showSavedText()
{
    // Read back only when the page cannot be reached; an article's text is short.
    if (m_savedView || std::ranges::all_of(m_savedText.toString(), [](QChar c) { return c.isSpace(); }))
        return;
    // Focus moves to the saved reader only if the web view, or its focus proxy, held it.
    const bool hadFocus = m_view->hasFocus() || (m_view->focusProxy() && m_view->focusProxy()->hasFocus());
    m_savedPanel = new QWidget(this);
    auto* column = new QVBoxLayout(m_savedPanel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* notice = new QLabel(unreachableNotice(), m_savedPanel);
    notice->setObjectName(QStringLiteral("unreachableNotice"));
    notice->setWordWrap(true);
    notice->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(notice);
    ReaderWebView::Inputs inputs;
    inputs.scale = m_scale;
    inputs.totalPages = m_totalPages;
    inputs.plainText = m_savedText;
    inputs.title = m_savedTitle;
    // The article's own headings, lists and quotes; its text alone where nothing of that is left.
    inputs.htmlBody = ReaderHTML::savedArticleBody(m_savedHtml.toString());
    m_savedView = new ReaderWebView(
        std::move(inputs),
        [this](qint64 page, qint64 count, qint64 from, qint64 end) {
            // The saved reader's pages go to the same owner callback as the live page's.
            if (onProgress) onProgress(page, count, from, end);
        },
        m_savedPanel);
    m_savedView->onEnd = [this] {
        if (onEnd) onEnd();
    };
    column->addWidget(m_savedView, 1);
    layout()->addWidget(m_savedPanel);
    m_view->hide();
    // The saved text's reader is the document read now.
    m_text->offered = false;
    m_savedPanel->show();
    setFocusProxy(m_savedView);
    if (hadFocus) m_savedView->setFocus(Qt::OtherFocusReason);
}

void ArticleWebView::dropSavedText()
{
    if (!m_savedPanel) return;
    setFocusProxy(m_view);
    m_view->show();
    m_text->offered = true;
    // The saved reader is a child of the panel and is deleted with it.
    m_savedView = nullptr;
    delete std::exchange(m_savedPanel, nullptr);
}

ArticleWebView::~ArticleWebView()
{
    // The callbacks and connections capture this, so they are cut before the view and page go; the
    // view is deleted before the page it displays.
    m_channel->onFraction = nullptr;
    disconnect(m_page, nullptr, this, nullptr);
    delete m_view;
    delete m_page;
}

void ArticleWebView::setUrl(const QUrl& url)
{
    m_url = url;
    // Only a different address reloads; the same one keeps the page and the place in it.
    if (m_loadedURL != m_url) loadURL();
}

void ArticleWebView::setTotalPages(qint64 totalPages)
{
    m_totalPages = std::max<qint64>(1, totalPages);
}

void ArticleWebView::loadURL()
{
    // Each load resets the article's addresses to the new URL alone and begins following it.
    dropSavedText();
    m_channel->beyondScreen = true;
    m_loadedURL = m_url;
    m_page->articleAddresses = { withoutFragment(m_url) };
    m_page->followingArticle = true;
    // A non-web URL loads nothing and the view keeps what it showed.
    if (!isWeb(m_url)) return;
    m_view->load(m_url);
    // The article's load gives up after a minute, leaving whatever the view shows.
    const quint64 serial = ++m_loadSerial;
    m_loading = true;
    QTimer::singleShot(loadTimeoutMs, this, [this, serial] {
        if (serial == m_loadSerial && m_loading) m_page->triggerAction(QWebEnginePage::Stop);
    });
}

void ArticleWebView::screenStart(std::function<void(std::optional<ScreenStart>)> answer)
{
    if (m_savedView) return m_savedView->screenStart(std::move(answer));
    // While loading or away from the article there is no screen start to give, and the answer is
    // empty at once.
    if (!showsArticle() || m_loading) return answer(std::nullopt);
    ReaderPageBridge::askScreenStart(m_page, {}, std::move(answer));
}

bool ArticleWebView::showsArticle() const
{
    return m_page->followingArticle && m_page->articleAddresses.contains(withoutFragment(m_page->url()));
}

void ArticleWebView::report(qint64 page, bool beyondScreen, qint64 end)
{
    if (!showsArticle()) return;
    // The reading place gives the page the move came from, or this page when it jumped beyond the
    // screen.
    const qint64 from = m_place.moveTo(page, beyondScreen);
    if (onProgress) onProgress(page, m_totalPages, from, end);
}
