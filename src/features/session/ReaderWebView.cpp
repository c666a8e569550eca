#include "features/session/ReaderWebView.h"

#include "core/reader/ReaderHTML.h"
#include "features/session/ReaderPageBridge.h"
#include "features/session/ReaderScheme.h"

#include <QDir>
#include <QEvent>
#include <QFutureWatcher>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cmath>

class ReaderWebView::Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, ReaderWebView* owner)
        : QWebEnginePage(profile, owner)
        , m_owner(owner)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (!isMainFrame) return false;
        // The reader's own loads and moves within the document; every way out of it, whether a
        // click or anything else, goes through the link policy, which never leaves.
        if (url.adjusted(QUrl::RemoveFragment) == m_owner->m_documentURL) return true;
        return m_owner->acceptLink(url);
    }

    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    ReaderWebView* m_owner;
};

ReaderWebView::ReaderWebView(const QString& htmlBody, double scale, qint64 totalPages, double startFraction,
    const std::optional<QUrl>& bundleDir, Progress onProgress, QWidget* parent)
    : ReaderWebView(
        Inputs { htmlBody, scale, totalPages, startFraction, bundleDir, {} }, std::move(onProgress), parent)
{
}

ReaderWebView::ReaderWebView(Inputs inputs, Progress onProgress, QWidget* parent)
    : QWidget(parent)
    , onProgress(std::move(onProgress))
    , m_inputs(clamped(std::move(inputs)))
{
    m_view = new QWebEngineView(this);
    m_page = new Page(ReaderScheme::bookProfile(), this);
    m_view->setPage(m_page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Focus given to the reader is the page's, so keys turn pages.
    setFocusProxy(m_view);

    m_channel = new ProgressChannel(this);
    // Until the bookmark's place is restored, the page reports the top it starts at.
    m_channel->onFraction = [this](double fraction) {
        if (!restoring()) report(fraction);
    };
    m_channel->install(m_page);
    m_chapterSource = new ChapterSource(this);
    m_chapterSource->install(m_page);
    m_text = new PageText(this, m_view);
    m_text->title = m_inputs.title;
    m_text->install(m_page);
    connect(m_page, &QWebEnginePage::loadFinished, this, &ReaderWebView::loadFinished);
    ReaderPageBridge::whenProcessFails(m_page, this, [this](int exitCode) { rendererGone(exitCode); });
    applyColorScheme();
    m_restoreTimer = new QTimer(this);
    m_restoreTimer->setInterval(100);
    connect(m_restoreTimer, &QTimer::timeout, this, &ReaderWebView::tryRestore);

    m_inputsKey = inputsKey(m_inputs);
    m_scale = m_inputs.scale;
    m_didRestoreScroll = false;
    load();
}

ReaderWebView::~ReaderWebView()
{
    m_channel->onFraction = nullptr;
    disconnect(m_page, nullptr, this, nullptr);
    if (!m_documentURL.isEmpty()) ReaderScheme::release(m_documentURL);
    // The view goes before its page.
    delete m_view;
    delete m_page;
}

ReaderWebView::Inputs ReaderWebView::clamped(Inputs inputs)
{
    inputs.totalPages = std::max<qint64>(1, inputs.totalPages);
    inputs.startFraction
        = std::isnan(inputs.startFraction) ? 0.0 : std::clamp(inputs.startFraction, 0.0, 0.999);
    return inputs;
}

QString ReaderWebView::inputsKey(const Inputs& inputs)
{
    const QString folder = inputs.bundleDir ? QDir::cleanPath(inputs.bundleDir->toLocalFile()) : u"-"_qs;
    const qsizetype text
        = inputs.htmlBody.isEmpty() ? inputs.plainText.sizeHint() : inputs.htmlBody.sizeHint();
    return QStringList { folder, QString::number(text), QString::number(inputs.totalPages),
        ReaderPageBridge::decimal(inputs.startFraction), inputs.title }
        .join(u'|');
}

void ReaderWebView::setInputs(Inputs inputs)
{
    m_inputs = clamped(std::move(inputs));
    m_text->title = m_inputs.title;
    if (m_inputs.scale != m_scale) {
        m_scale = m_inputs.scale;
        m_page->runJavaScript(
            ReaderPageBridge::textSizeScript(ReaderHTML::fontSize(m_scale), m_positionAttribute),
            ReaderPageBridge::scriptWorld());
    }
    const QString key = inputsKey(m_inputs);
    if (key == m_inputsKey) return;
    m_inputsKey = key;
    m_didRestoreScroll = false;
    load();
}

void ReaderWebView::setScale(double scale)
{
    Inputs inputs = m_inputs;
    inputs.scale = scale;
    setInputs(std::move(inputs));
}

void ReaderWebView::load()
{
    const quint64 decision = ++m_decision;
    auto* watcher = new QFutureWatcher<Document>(this);
    connect(watcher, &QFutureWatcher<Document>::finished, this, [this, watcher, decision] {
        watcher->deleteLater();
        // A later decision supersedes this one.
        if (decision == m_decision) showDocument(watcher->result());
    });
    watcher->setFuture(buildDocument(m_inputs));
}

void ReaderWebView::showDocument(const Document& document)
{
    if (m_loaded && *m_loaded == document.text) return;
    m_loaded = document.text;
    m_documentScale = document.scale;
    if (!m_documentURL.isEmpty()) ReaderScheme::release(m_documentURL);
    const QString folder
        = document.fromBook && m_inputs.bundleDir ? m_inputs.bundleDir->toLocalFile() : QString();
    m_documentURL = ReaderScheme::publish(folder, document.served);
    m_chapterSource->chapters = document.chapters;
    if (document.positionAttribute != m_positionAttribute) {
        m_positionAttribute = document.positionAttribute;
        m_channel->setPositionAttribute(m_page, m_positionAttribute);
    }
    m_documentLoaded = false;
    m_restoreTries = 0;
    m_channel->beyondScreen = true;
    m_landing = true;
    m_view->load(m_documentURL);
    if (restoring()) m_restoreTimer->start();
}

bool ReaderWebView::restoring() const
{
    return !m_didRestoreScroll && m_inputs.startFraction > 0;
}

void ReaderWebView::tryRestore()
{
    if (m_didRestoreScroll || m_restorePending) return;
    m_restorePending = true;
    // Once the document is all there, a place that keeps moving is taken as it is after a while.
    const bool final = m_documentLoaded && ++m_restoreTries >= 10;
    QPointer<ReaderWebView> self(this);
    // Until the new document has replaced the one shown before, the script would find the old one.
    const QString script = u"location.host==='%1'?%2:null"_qs.arg(m_documentURL.host(),
        ReaderPageBridge::restoreScrollScript(m_inputs.startFraction, m_positionAttribute, final));
    m_page->runJavaScript(script, ReaderPageBridge::scriptWorld(), [self](const QVariant& result) {
        if (!self) return;
        self->m_restorePending = false;
        const std::optional<double> fraction = ReaderPageBridge::number(result);
        // Null until the bookmark's chapter has arrived and the place holds still.
        if (!fraction || self->m_didRestoreScroll) return;
        self->m_didRestoreScroll = true;
        self->m_restoreTimer->stop();
        self->report(*fraction);
    });
}

void ReaderWebView::loadFinished(bool ok)
{
    if (!ok) {
        m_restoreTimer->stop();
        return;
    }
    m_documentLoaded = true;
    const quint32 world = ReaderPageBridge::scriptWorld();
    // The scale may have changed while the document was built or loading.
    if (ReaderHTML::fontSize(m_scale) != ReaderHTML::fontSize(m_documentScale))
        m_page->runJavaScript(
            ReaderPageBridge::textSizeScript(ReaderHTML::fontSize(m_scale), m_positionAttribute), world);
    if (restoring()) {
        tryRestore();
        m_restoreTimer->start();
        return;
    }
    QPointer<ReaderWebView> self(this);
    m_page->runJavaScript(
        ReaderPageBridge::fractionProbeScript(m_positionAttribute), world, [self](const QVariant& result) {
            const std::optional<double> fraction = ReaderPageBridge::number(result);
            if (self && fraction) self->report(*fraction);
        });
}

void ReaderWebView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColorScheme();
}

void ReaderWebView::applyColorScheme()
{
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    if (m_dark == dark) return;
    m_dark = dark;
    const QString source = ReaderPageBridge::colorSchemeScript(dark);
    ReaderPageBridge::setDocumentScript(m_page, u"colorScheme"_qs, source);
    // The page shown now changes in place; what is painted before a document arrives matches.
    m_page->runJavaScript(source, ReaderPageBridge::scriptWorld());
    m_page->setBackgroundColor(palette().color(QPalette::Window));
}

void ReaderWebView::screenStart(std::function<void(std::optional<ScreenStart>)> answer)
{
    if (restoring() || !m_documentLoaded) return answer(std::nullopt);
    ReaderPageBridge::askScreenStart(m_page, m_positionAttribute, std::move(answer));
}

void ReaderWebView::rendererGone(int exitCode)
{
    // Nothing is drawn without the process: the reader would stay empty for the rest of the session.
    // A page that takes its process down each time it is shown is given up on after a few tries.
    constexpr int restartsAllowed = 3;
    qWarning("The reader's page process ended (exit code %d)%s", exitCode,
        m_rendererRestarts < restartsAllowed ? "; the page is shown again" : "");
    if (m_rendererRestarts++ >= restartsAllowed) return;
    m_restoreTimer->stop();
    m_restorePending = false;
    m_documentLoaded = false;
    // The document is made again around the place last shown, so that place shows at once.
    if (m_shownFraction) m_inputs.startFraction = std::clamp(*m_shownFraction, 0.0, 0.999);
    m_inputsKey = inputsKey(m_inputs);
    m_didRestoreScroll = false;
    m_loaded.reset();
    load();
}

void ReaderWebView::report(double fraction)
{
    m_shownFraction = fraction;
    const qint64 count = std::max<qint64>(1, m_inputs.totalPages);
    const qint64 page = ReaderPageBridge::page(fraction, count);
    const qint64 from = m_place.moveTo(page, m_landing || m_channel->beyondScreen);
    m_landing = false;
    const qint64 end = ReaderPageBridge::endPage(fraction, m_channel->viewEnd, count);
    if (onProgress) onProgress(page, count, from, end);
    if (fraction >= 1 && onEnd) onEnd();
}

bool ReaderWebView::acceptLink(const QUrl& url)
{
    if (url.isEmpty() || !m_inputs.bundleDir) return false;
    QUrl fileURL = url;
    if (url.scheme() == QLatin1String(ReaderScheme::name)) {
        const std::optional<QString> path = ReaderScheme::filePath(url);
        if (!path) return false;
        fileURL = QUrl::fromLocalFile(*path);
        fileURL.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    }
    const auto target = ReaderHTML::internalLinkTarget(fileURL, *m_inputs.bundleDir);
    if (!target) return false;
    // A chapter file, or the combined document under its file address: jump to the marker or the
    // fragment in the shown document.
    // After the cancelled navigation has settled, or the page drops the script with it.
    QTimer::singleShot(0, this,
        [this,
            script = ReaderPageBridge::spineJumpScript(target->spine, target->fragment.value_or(QString()))] {
            m_page->runJavaScript(script, ReaderPageBridge::scriptWorld());
        });
    return false;
}
