#include "features/session/ReaderWarmup.h"

#include "features/session/ReaderScheme.h"

#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace {

bool started = false;

// Its first page starts the renderer and the network service; a reader made later finds them
// running. The page goes once it has loaded. Starting its load holds the GUI thread too (50-100 ms
// on one busy processor), so it starts with the engine, before anything is shown.
void loadBlankPage(QWebEngineProfile* profile)
{
    auto* page = new QWebEnginePage(profile, profile);
    const QUrl url = ReaderScheme::publish(
        {}, ReaderScheme::withPolicy("<!DOCTYPE html><html><head></head><body></body></html>"));
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [page, url] {
        ReaderScheme::release(url);
        page->deleteLater();
    });
    page->load(url);
}

} // namespace

namespace ReaderWarmup {

void prepare()
{
    // On Linux the engine builds no accessibility tree for a page unless this is set, read once
    // as it starts: a screen reader would find each page an empty document, without its title or
    // its place on screen. Set, the tree is built only while assistive technology is active.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
}

void start()
{
    if (started) return;
    started = true;
    // A reader shown before the warm-up started the engine and its renderer itself.
    if (ReaderScheme::hasBookProfile()) return;
    // The engine starts with the first profile.
    loadBlankPage(ReaderScheme::bookProfile());
}

bool isStarted()
{
    return started;
}

} // namespace ReaderWarmup
