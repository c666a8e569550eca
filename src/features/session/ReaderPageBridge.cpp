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

// Helpers over the chapter elements that carry their share of the book in `attribute`. Chapters
// away from the view have an estimated height, so a place is measured between the chapter tops
// around it: the share of the chapter at the view's top plus the part of it above the top. Once
// the document is all there, the bottom of the scroll range counts as the end of the book (share
// 1) and holds every chapter top below it. partial(): the view's share (none before a chapter has
// arrived; in the last chapter arrived so far, its start), setting settledAt to the scroll
// position when both ends of that chapter were there. place(F): the scroll position of share F,
// rounded up so the view lands at F or just after it; none until its chapter has all arrived.
// fraction(): the share for any document, by scroll position where it has no chapter elements.
QString positions(const QString& attribute)
{
    return u"var attr="_qs
        + QString::fromUtf8(QJsonDocument(QJsonArray { attribute }).toJson(QJsonDocument::Compact)) + uR"([0];
function marks(){return attr?document.querySelectorAll('['+attr+']'):[];}
function top(m){return m.getBoundingClientRect().top+window.scrollY;}
function at(m){return parseFloat(m.getAttribute(attr));}
function loading(){return document.readyState==='loading';}
function track(){var ms=marks(),n=ms.length,done=!loading(),el=document.documentElement;
var max=Math.max(0,el.scrollHeight-window.innerHeight);
return {n:done&&n?n+1:n,t:function(i){return i<n?(done?Math.min(top(ms[i]),max):top(ms[i])):max;},
a:function(i){return i<n?at(ms[i]):1;}};}
var settledAt=null;
function partial(){var s=track();if(!s.n)return null;var y=window.scrollY;var lo=-1,a=0,b=s.n-1;
while(a<=b){var mid=(a+b)>>1;if(s.t(mid)<=y+1){lo=mid;a=mid+1;}else{b=mid-1;}}
settledAt=lo+1<s.n?y:null;
if(lo<0)return 0;if(lo+1>=s.n)return s.a(lo);
var t0=s.t(lo),t1=s.t(lo+1),a0=s.a(lo),a1=s.a(lo+1);
return t1>t0?a0+(a1-a0)*Math.min(1,(y-t0)/(t1-t0)):a0;}
function place(F){var s=track();for(var k=0;k+1<s.n;k++){var a0=s.a(k),a1=s.a(k+1);
if(a0<=F&&a1>F){var t0=s.t(k),t1=s.t(k+1);return Math.ceil(t0+(t1-t0)*(F-a0)/(a1-a0));}}return null;}
function fraction(){if(marks().length)return partial();if(loading())return null;)"_qs
        + measure + uR"(return max<=0?1:(window.scrollY/max);}
)"_qs;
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
    return u"(function(){"_qs + positions(positionAttribute)
        + u"function start(post){var last=null;var again=null;"
          "function send(f){last=f;post(Math.min(1,Math.max(0,f)));}"
          // A chapter the view jumped into is laid out only after the jump: measure once more then.
          "function recheck(){again=null;var f=fraction();if(f!==null&&f!==last)send(f);}"
          "function report(){if(!document.documentElement)return;var f=fraction();if(f===null)return;"
          "send(f);if(again===null)again=setTimeout(recheck,300);}"
          // The document grows under a still view while it arrives; once the markers on both sides
          // of the view are there, what arrives below changes nothing, and measuring (which lays
          // out all that has arrived) would only slow the rest down.
          "function tick(){if(!document.documentElement||settledAt===window.scrollY)return;"
          "if(fraction()!==last)report();}"
          "window.addEventListener('scroll',report,{passive:true});window.addEventListener('resize',report);"
          "if(document.readyState==='loading'){var timer=setInterval(tick,250);"
          "document.addEventListener('DOMContentLoaded',function(){clearInterval(timer);report();});}"
          "report();}"
          // The chapters the document holds placeholders for, nearest to the view first, a few
          // asked for at a time.
          "function fill(source){var wait=attr+'-wait';"
          "function next(){var ps=document.querySelectorAll('['+wait+']');if(!ps.length)return;"
          "var f=fraction();if(f===null)f=0;var best=ps[0],d=2;"
          "for(var i=0;i<ps.length;i++){var e=Math.abs(at(ps[i])-f);if(e<d){d=e;best=ps[i];}}"
          "var index=parseInt(best.getAttribute(wait));best.removeAttribute(wait);"
          "source.content(index,function(html){best.insertAdjacentHTML('beforeend',html);"
          "best.style.removeProperty('height');next();});}"
          "function begin(){for(var k=0;k<4;k++)next();}"
          "if(loading())document.addEventListener('DOMContentLoaded',begin);else begin();}"
          "new QWebChannel(qt.webChannelTransport,function(channel){var progress=channel.objects.progress;"
          "start(function(f){progress.postMessage(f);});"
          "if(attr&&channel.objects.chapters)fill(channel.objects.chapters);});})();"_qs;
}

QString restoreScrollScript(double startFraction, const QString& positionAttribute, bool final)
{
    return u"(function(){var F="_qs + decimal(startFraction) + u";var final="_qs
        + (final ? u"true"_qs : u"false"_qs) + u";"_qs + positions(positionAttribute)
        + u"if(!document.documentElement)return null;"
          // The bookmark's chapter is laid out only once the view is at it, which can move the
          // place within it: the restore has landed when the place holds still.
          "if(marks().length){var y=place(F);if(y===null)return null;"
          "if(loading()&&document.documentElement.scrollHeight-window.innerHeight<y)return null;"
          "if(!final&&Math.abs(window.scrollY-y)>=1){window.scrollTo(0,y);return null;}"
          "window.scrollTo(0,y);return partial();}"
          "if(loading())return null;"_qs
        + measure
        + u"window.scrollTo(0,max*F);var m=el.scrollHeight-window.innerHeight;"
          "return m<=0?1:(window.scrollY/m);})()"_qs;
}

QString fractionProbeScript(const QString& positionAttribute)
{
    return u"(function(){"_qs + positions(positionAttribute) + u"return fraction();})()"_qs;
}

QString textSizeScript(const QString& fontSize, const QString& positionAttribute)
{
    return u"(function(px){"_qs + positions(positionAttribute) + u"var f=marks().length?partial():null;"_qs
        + measure
        + u"var p=max>0?window.scrollY/max:0;el.style.setProperty('--reader-size',px);"
          // Where the book is laid out in chapters, the view stays at the same share of the book.
          "if(f!==null){var y=place(f);if(y===null&&!loading())y=el.scrollHeight;"
          "if(y!==null)window.scrollTo(0,y);return;}"
          "var m=el.scrollHeight-window.innerHeight;window.scrollTo(0,m*p);}).apply(null,"_qs
        + jsonArguments({ fontSize }) + u");"_qs;
}

QString colorSchemeScript(bool dark)
{
    return u"(function(s){function apply(){var el=document.documentElement;if(!el)return false;"
           "el.style.setProperty('color-scheme',s,'important');return true;}"
           "if(!apply()){var o=new MutationObserver(function(){if(apply())o.disconnect();});"
           "o.observe(document,{childList:true});}})('"_qs
        + (dark ? u"dark"_qs : u"light"_qs) + u"');"_qs;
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
    // A not-a-number fraction crosses the channel as null; it counts as 0.
    const std::optional<double> fraction = body.isNull() && body.typeId() != QMetaType::QString
        ? std::optional<double>(std::nan(""))
        : ReaderPageBridge::number(body);
    if (fraction && onFraction) onFraction(*fraction);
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
