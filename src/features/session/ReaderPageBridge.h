#pragma once
// The contract between the web readers and their pages: the "progress" channel a page reports
// its scroll fraction through, the scripts the application runs in the page, and the
// fraction-to-page arithmetic. Every script runs in the application's own script world, apart
// from the page's scripts, so a page can neither see the channel nor post reports.
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QWebEnginePage;

namespace ReaderPageBridge {

// The shortest decimal text that reads back as the same double, independent of the locale.
QString decimal(double value);

// The script world all bridge scripts run in.
quint32 scriptWorld();

QString progressScript();
QString restoreScrollScript(double startFraction);
QString fractionProbeScript();
QString textSizeScript(const QString& fontSize);
// The jump to a chapter's marker or to a fragment after it, with its arguments JSON-encoded.
QString spineJumpScript(const QString& spine, const QString& fragment);

// The number a script result or message body carries: int and double count, anything else
// (text, booleans, null) does not.
std::optional<double> number(const QVariant& value);
// 0-based page of a fraction (kept within 0 to 1, not a number counting as 0) of `pageCount`
// pages (at least 1).
qint64 page(double fraction, qint64 pageCount);

} // namespace ReaderPageBridge

// The "progress" message handler as the page sees it through the web channel.
class ProgressChannel : public QObject {
    Q_OBJECT
public:
    explicit ProgressChannel(QObject* parent = nullptr);

    // Receives each fraction; only numbers get here.
    std::function<void(double fraction)> onFraction;

    // Registers the channel under "progress" on `page` and adds the progress script, injected at
    // document end into the main frame of every document the page loads.
    void install(QWebEnginePage* page);

public slots:
    void postMessage(const QVariant& body);
};
