#include "features/session/ReaderWarmup.h"

#include "features/session/ReaderScheme.h"

#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace {

bool started = false;

// Its first page starts the renderer and the network service; a reader made later finds them
// running. The page goes once it has loaded.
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

void start()
{
    if (started) return;
    started = true;
    // The engine starts with the first profile.
    QWebEngineProfile* profile = ReaderScheme::bookProfile();
    QTimer::singleShot(0, profile, [profile] { loadBlankPage(profile); });
}

bool isStarted()
{
    return started;
}

} // namespace ReaderWarmup
