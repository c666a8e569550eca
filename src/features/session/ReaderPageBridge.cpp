#include "features/session/ReaderPageBridge.h"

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

QString jsonArguments(const QStringList& values)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact));
}

const QString measure = u"var el=document.documentElement;var max=el.scrollHeight-window.innerHeight;"_qs;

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

QString progressScript()
{
    return u"(function(){function start(post){function report(){"_qs + measure
        + u"var f=max<=0?1:(window.scrollY/max);post(Math.min(1,Math.max(0,f)));}"
          "window.addEventListener('scroll',report,{passive:true});window.addEventListener('resize',report);"
          "report();}"
          "new QWebChannel(qt.webChannelTransport,function(channel){var progress=channel.objects.progress;"
          "start(function(f){progress.postMessage(f);});});})();"_qs;
}

QString restoreScrollScript(double startFraction)
{
    return u"(function(){"_qs + measure + u"window.scrollTo(0,max*"_qs + decimal(startFraction)
        + u");var m=el.scrollHeight-window.innerHeight;return m<=0?1:(window.scrollY/m);})()"_qs;
}

QString fractionProbeScript()
{
    return u"(function(){"_qs + measure + u"return max<=0?1:(window.scrollY/max);})()"_qs;
}

QString textSizeScript(const QString& fontSize)
{
    return u"(function(px){"_qs + measure
        + u"var f=max>0?window.scrollY/max:0;el.style.setProperty('--reader-size',px);"
          "var m=el.scrollHeight-window.innerHeight;window.scrollTo(0,m*f);}).apply(null,"_qs
        + jsonArguments({ fontSize }) + u");"_qs;
}

QString spineJumpScript(const QString& spine, const QString& fragment)
{
    static const QString body = uR"(var marker=null;var markers=document.querySelectorAll('[data-spine]');
for(var i=0;i<markers.length;i++){if(markers[i].dataset.spine===spine){marker=markers[i];break;}}
var target=marker;
if(fragment!==''){var hits=[];var named=document.querySelectorAll('[id], a[name]');
for(var j=0;j<named.length;j++){var e=named[j];var key=e.id!==''?e.id:e.getAttribute('name');if(key===fragment)hits.push(e);}
var after=null;
if(marker){for(var k=0;k<hits.length;k++){if(marker.compareDocumentPosition(hits[k])&Node.DOCUMENT_POSITION_FOLLOWING){after=hits[k];break;}}}
target=after||hits[0]||marker;}
if(target)target.scrollIntoView();)"_qs;
    return u"(async function(spine,fragment){"_qs + body + u"}).apply(null,"_qs
        + jsonArguments({ spine, fragment }) + u");"_qs;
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

} // namespace ReaderPageBridge

ProgressChannel::ProgressChannel(QObject* parent)
    : QObject(parent)
{
}

void ProgressChannel::install(QWebEnginePage* page)
{
    auto* channel = new QWebChannel(page);
    channel->registerObject(u"progress"_qs, this);
    page->setWebChannel(channel, ReaderPageBridge::scriptWorld());
    QWebEngineScriptCollection& scripts = page->scripts();
    scripts.insert(script(u"webchannel"_qs, webChannelLibrary(), QWebEngineScript::DocumentCreation));
    scripts.insert(
        script(u"progress"_qs, ReaderPageBridge::progressScript(), QWebEngineScript::DocumentReady));
}

void ProgressChannel::postMessage(const QVariant& body)
{
    // A not-a-number fraction crosses the channel as null; it counts as 0.
    const std::optional<double> fraction = body.isNull() && body.typeId() != QMetaType::QString
        ? std::optional<double>(std::nan(""))
        : ReaderPageBridge::number(body);
    if (fraction && onFraction) onFraction(*fraction);
}
