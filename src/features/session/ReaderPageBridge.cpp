#include "features/session/ReaderPageBridge.h"

#include "core/reader/ReaderHTML.h"
#include "core/reader/ReaderMath.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <charconv>
#include <cmath>

namespace {

// The page scripts, compiled in.
const QString& pageScripts()
{
    static const QString source = [] {
        QFile file(u":/tomelio/features/ReaderPageBridge.js"_qs);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    return source;
}

// An expression that calls the page scripts' entry point `entry` with `arguments`; its value is the
// entry point's result.
QString call(const QString& entry, const QJsonArray& arguments)
{
    return u"(function(){\n"_qs + pageScripts() + u"\nreturn "_qs + entry + u";\n})().apply(null,"_qs
        + QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact)) + u")"_qs;
}

QWebEngineScript script(const QString& name, const QString& source, QWebEngineScript::InjectionPoint point)
{
    QWebEngineScript s;
    s.setName(name);
    s.setSourceCode(source);
    s.setInjectionPoint(point);
    s.setRunsOnSubFrames(false);
    s.setWorldId(ReaderPageBridge::scriptWorld());
    return s;
}

QString webChannelLibrary()
{
    QFile file(u":/qtwebchannel/qwebchannel.js"_qs);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

namespace ReaderPageBridge {

QString decimal(double value)
{
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return QString::fromLatin1(buffer, end - buffer);
}

quint32 scriptWorld()
{
    return QWebEngineScript::ApplicationWorld;
}

QString progressScript(const QString& positionAttribute)
{
    return call(u"startPage"_qs, { positionAttribute });
}

QString restoreScrollScript(double startFraction, const QString& positionAttribute, bool final)
{
    return call(u"restoreScroll"_qs, { startFraction, positionAttribute, final });
}

QString fractionProbeScript(const QString& positionAttribute)
{
    return call(u"probeFraction"_qs, { positionAttribute });
}

QString textSizeScript(const QString& fontSize, const QString& positionAttribute)
{
    return call(u"setTextSize"_qs, { fontSize, positionAttribute });
}

QString colorSchemeScript(bool dark)
{
    return call(u"setColorScheme"_qs, { dark ? u"dark"_qs : u"light"_qs });
}

void setDocumentScript(QWebEnginePage* page, const QString& name, const QString& source)
{
    QWebEngineScriptCollection& scripts = page->scripts();
    for (const QWebEngineScript& old : scripts.find(name))
        scripts.remove(old);
    scripts.insert(script(name, source, QWebEngineScript::DocumentCreation));
}

QString spineJumpScript(const QString& spine, const QString& fragment)
{
    return call(u"jumpToChapter"_qs, { spine, fragment });
}

void askScreenStart(QWebEnginePage* page, const QString& positionAttribute,
    std::function<void(std::optional<ScreenStart>)> answer)
{
    page->runJavaScript(call(u"screenStart"_qs, { positionAttribute, ScreenStart::textLength }),
        scriptWorld(), [answer = std::move(answer)](const QVariant& result) {
            const QVariantMap values = result.toMap();
            const std::optional<double> share = number(values.value(u"share"_qs));
            if (!share || std::isnan(*share)) return answer(std::nullopt);
            answer(ScreenStart { std::clamp(*share, 0.0, 1.0),
                values.value(u"text"_qs).toString().left(ScreenStart::textLength) });
        });
}

std::optional<double> number(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

qint64 page(double fraction, qint64 pageCount)
{
    const double kept = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    return ReaderMath::page(kept, std::max<qint64>(1, pageCount));
}

qint64 endPage(double fraction, std::optional<double> end, qint64 pageCount)
{
    const qint64 count = std::max<qint64>(1, pageCount);
    if (fraction >= 1) return count;
    const qint64 top = page(fraction, count);
    return end ? std::clamp(page(*end, count), top, count - 1) : top;
}

} // namespace ReaderPageBridge

ProgressChannel::ProgressChannel(QObject* parent)
    : QObject(parent)
{
}

void ProgressChannel::install(QWebEnginePage* page, const QString& positionAttribute)
{
    auto* channel = new QWebChannel(page);
    channel->registerObject(u"progress"_qs, this);
    page->setWebChannel(channel, ReaderPageBridge::scriptWorld());
    page->scripts().insert(script(u"webchannel"_qs, webChannelLibrary(), QWebEngineScript::DocumentCreation));
    setPositionAttribute(page, positionAttribute);
}

void ProgressChannel::setPositionAttribute(QWebEnginePage* page, const QString& positionAttribute)
{
    ReaderPageBridge::setDocumentScript(
        page, u"progress"_qs, ReaderPageBridge::progressScript(positionAttribute));
}

void ProgressChannel::postMessage(const QVariant& body)
{
    if (body.typeId() == QMetaType::QString && (body.toString() == u"jump" || body.toString() == u"read")) {
        beyondScreen = body.toString() == u"jump";
        return;
    }
    if (body.typeId() == QMetaType::QVariantMap) {
        viewEnd = ReaderPageBridge::number(body.toMap().value(u"end"_qs));
        return;
    }
    // A not-a-number fraction crosses the channel as null; it counts as 0.
    const std::optional<double> fraction = body.isNull() && body.typeId() != QMetaType::QString
        ? std::optional<double>(std::nan(""))
        : ReaderPageBridge::number(body);
    if (fraction && onFraction) onFraction(*fraction);
    viewEnd.reset();
}

ChapterSource::ChapterSource(QObject* parent)
    : QObject(parent)
{
}

void ChapterSource::install(QWebEnginePage* page)
{
    if (QWebChannel* channel = page->webChannel()) channel->registerObject(u"chapters"_qs, this);
}

QString ChapterSource::content(const QVariant& index) const
{
    const std::optional<double> at = ReaderPageBridge::number(index);
    if (!chapters || !at || !(*at >= 0 && *at < double(chapters->size())) || *at != std::floor(*at))
        return {};
    return chapters->at(qsizetype(*at)).content;
}
