#include "features/session/ReaderWarmup.h"

#include "features/session/ReaderScheme.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace {

bool started = false;
bool running = false;

// Long enough for a screen shown just before to be on the display.
constexpr int afterShownMs = 100;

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

void run()
{
    if (running) return;
    running = true;
    // The engine starts with the first profile.
    QWebEngineProfile* profile = ReaderScheme::bookProfile();
    QTimer::singleShot(0, profile, [profile] { loadBlankPage(profile); });
}

} // namespace

namespace ReaderWarmup {

void start(When when)
{
    if (when == When::now) {
        started = true;
        run();
        return;
    }
    if (started) return;
    started = true;
    QTimer::singleShot(afterShownMs, QCoreApplication::instance(), &run);
}

bool isStarted()
{
    return started;
}

} // namespace ReaderWarmup
