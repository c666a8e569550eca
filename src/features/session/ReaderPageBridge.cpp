/*
 * Builds the JavaScript the web readers run in their pages, and the Qt objects those pages reach
 * over a web channel. Each script wraps the compiled-in page scripts in a function and applies one
 * named entry point to JSON-encoded arguments, so every call carries the whole library with it.
 * ProgressChannel::install must come first, since it creates the page's QWebChannel in the
 * application script world that ChapterSource and PageText then register on. PageText keeps the
 * last text, caret and line boxes the page offered. It serves them to an accessibility interface
 * that a factory builds for any widget with a PageText as a direct child.
 */
#include "features/session/ReaderPageBridge.h"

#include "core/reader/ReaderHTML.h"
#include "core/reader/ReaderMath.h"
#include "ui/AccessibleRoles.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QPointer>
#include <QWebEngineView>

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
    // The resource is read once, on first use. If it cannot be opened, the empty string is kept
    // for the rest of the process, and every script built from it lacks the library.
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
    // For entry "startPage" and arguments ["data-x"], this gives (function(){ <scripts> return
    // startPage; })().apply(null,["data-x"]). The inner function yields the entry function, and
    // apply calls it with the array's items as its arguments.
    return u"(function(){\n"_qs + pageScripts() + u"\nreturn "_qs + entry + u";\n})().apply(null,"_qs
        + QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact)) + u")"_qs;
}

QWebEngineScript script(const QString& name, const QString& source, QWebEngineScript::InjectionPoint point)
{
    QWebEngineScript s;
    s.setName(name);
    s.setSourceCode(source);
    s.setInjectionPoint(point);
    // Only the main frame gets the bridge scripts; frames inside the document run none of them.
    s.setRunsOnSubFrames(false);
    // This is the same world that ProgressChannel::install sets the channel in, so these scripts
    // can reach the channel and the page's own scripts cannot.
    s.setWorldId(ReaderPageBridge::scriptWorld());
    return s;
}

// The client library that Qt WebChannel ships as a resource; empty when the resource cannot be
// opened. Unlike the page scripts, it is read again on each call.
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
    // std::to_chars without a precision writes the shortest form that round-trips, always with '.'
    // as the separator; for example, 0.1 gives "0.1" and 1e300 gives "1e+300". 32 bytes hold any
    // double written this way.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return QString::fromLatin1(buffer, end - buffer);
}

quint32 scriptWorld()
{
    // ApplicationWorld keeps these scripts' globals apart from the page's main world.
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
    // Every script of this name is removed first, so repeated calls leave exactly one.
    for (const QWebEngineScript& old : scripts.find(name))
        scripts.remove(old);
    // DocumentCreation runs the script before the document's own content, in each document loaded
    // from now on; the document already shown does not get it.
    scripts.insert(script(name, source, QWebEngineScript::DocumentCreation));
}

QString spineJumpScript(const QString& spine, const QString& fragment)
{
    return call(u"jumpToChapter"_qs, { spine, fragment });
}

void whenProcessFails(QWebEnginePage* page, QObject* context, std::function<void(int exitCode)> gone)
{
    // With `context` as the receiver, the connection is dropped once `context` is destroyed.
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, context,
        [gone = std::move(gone)](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            // A process ends normally only when the engine lets it go, as it does at the end.
            if (status != QWebEnginePage::NormalTerminationStatus) gone(exitCode);
        });
}

void askScreenStart(QWebEnginePage* page, const QString& positionAttribute,
    std::function<void(std::optional<ScreenStart>)> answer)
{
    // The reply comes back asynchronously on the GUI thread.
    page->runJavaScript(call(u"screenStart"_qs, { positionAttribute, ScreenStart::textLength }),
        scriptWorld(), [answer = std::move(answer)](const QVariant& result) {
            const QVariantMap values = result.toMap();
            const std::optional<double> share = number(values.value(u"share"_qs));
            // A missing share, a non-numeric one (text, boolean, null) or a NaN one answers none.
            if (!share || std::isnan(*share)) return answer(std::nullopt);
            // For a result with share 1.3, the share becomes 1.0 and the text is cut to
            // ScreenStart::textLength characters.
            answer(ScreenStart { std::clamp(*share, 0.0, 1.0),
                values.value(u"text"_qs).toString().left(ScreenStart::textLength) });
        });
}

std::optional<double> number(const QVariant& value)
{
    // Bool, string, null and every other type fall to the default and give none.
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
    // NaN compares false against both bounds, so clamp would let it through; it is turned into 0
    // first. A page count of 0 or less is treated as 1.
    const double kept = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    return ReaderMath::page(kept, std::max<qint64>(1, pageCount));
}

qint64 endPage(double fraction, std::optional<double> end, qint64 pageCount)
{
    const qint64 count = std::max<qint64>(1, pageCount);
    // At or past the end, every page counts as shown; for example, fraction 1 with 10 pages gives
    // 10.
    if (fraction >= 1) return count;
    const qint64 top = page(fraction, count);
    // This is the page of the far edge, kept no lower than the view's own page and no higher than
    // the last index, count - 1. With no end share, it is the view's own page.
    return end ? std::clamp(page(*end, count), top, count - 1) : top;
}

} // namespace ReaderPageBridge

ProgressChannel::ProgressChannel(QObject* parent)
    : QObject(parent)
{
}

void ProgressChannel::install(QWebEnginePage* page, const QString& positionAttribute)
{
    // The channel is a child of the page, so it lives as long as the page. Only public slots and
    // invokables of this object are callable from the page, here postMessage.
    auto* channel = new QWebChannel(page);
    channel->registerObject(u"progress"_qs, this);
    page->setWebChannel(channel, ReaderPageBridge::scriptWorld());
    // The channel client library is injected at document creation, so each later document can
    // build its QWebChannel on the transport in the application world.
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
    // A body of exactly "jump" or "read" only sets the flag for the next fraction and reports
    // nothing.
    if (body.typeId() == QMetaType::QString && (body.toString() == u"jump" || body.toString() == u"read")) {
        beyondScreen = body.toString() == u"jump";
        return;
    }
    // A map carries the far-edge share for the next fraction; a non-numeric "end" leaves none.
    if (body.typeId() == QMetaType::QVariantMap) {
        viewEnd = ReaderPageBridge::number(body.toMap().value(u"end"_qs));
        return;
    }
    // A not-a-number fraction crosses the channel as null; it counts as 0.
    const std::optional<double> fraction = body.isNull() && body.typeId() != QMetaType::QString
        ? std::optional<double>(std::nan(""))
        : ReaderPageBridge::number(body);
    // Other text, booleans and other types reach neither branch above; number() gives none for
    // them, so no fraction is reported.
    if (fraction && onFraction) onFraction(*fraction);
    // This runs after every body that reaches here, numeric or not, so an end share applies to one
    // fraction alone. beyondScreen is not reset and stays as the page last set it.
    viewEnd.reset();
}

ChapterSource::ChapterSource(QObject* parent)
    : QObject(parent)
{
}

void ChapterSource::install(QWebEnginePage* page)
{
    // Without a channel, nothing is registered and the page cannot fetch chapter content.
    if (QWebChannel* channel = page->webChannel()) channel->registerObject(u"chapters"_qs, this);
}

QString ChapterSource::content(const QVariant& index) const
{
    const std::optional<double> at = ReaderPageBridge::number(index);
    // The negated range test also rejects NaN, whose comparisons are all false. With 5 chapters, 2
    // or 2.0 gives chapter 2, while 2.5, -1 and 5 give empty text.
    if (!chapters || !at || !(*at >= 0 && *at < double(chapters->size())) || *at != std::floor(*at))
        return {};
    return chapters->at(qsizetype(*at)).content;
}

namespace {

// The longest text a page offers at once; the page keeps well within it.
constexpr int textLimit = 64 * 1024;

// Presents the reader widget to assistive technology as a read-only multi-line text document, but
// only while its PageText is offered; otherwise it is a plain client with no text interface.
class PageTextAccessible final : public QAccessibleWidget, public AccessibleRoles::ReadOnlyText {
public:
    // Building this interface means a client is asking, so the constructor marks the text as
    // wanted even if accessibility has not been reported active.
    PageTextAccessible(QWidget* reader, PageText* text)
        : QAccessibleWidget(reader, QAccessible::Document)
        , m_text(text)
    {
        // Whatever asks for the document reads it.
        text->want();
    }

    QAccessible::Role role() const override
    {
        return m_text && m_text->offered ? QAccessible::Document : QAccessible::Client;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface && m_text && m_text->offered)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        // The book title stands in as the name only when the widget has no accessible name of its
        // own.
        if (t == QAccessible::Name && m_text && m_text->offered && widget()->accessibleName().isEmpty())
            return m_text->title;
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        // The page inside takes the keys; the document is where they go.
        const QWidget* focus = QApplication::focusWidget();
        s.focusable = true;
        // The reader counts as focused when focus is on it or on any widget inside it, such as the
        // web view.
        s.focused = focus && (focus == widget() || widget()->isAncestorOf(focus));
        return s;
    }

    QString wholeText() const override { return m_text ? m_text->text() : QString(); }
    QList<int> lineStarts() const override { return m_text ? m_text->lineStarts() : QList<int>(); }
    int cursorPosition() const override { return m_text ? m_text->caret() : 0; }
    void setCursorPosition(int position) override
    {
        // Setting the caret only asks the page to scroll there; m_caret changes when the page next
        // offers its text through show().
        if (m_text) m_text->readFrom(position);
    }
    void scrollToSubstring(int start, int) override
    {
        if (m_text) m_text->readFrom(start);
    }
    QRect characterRect(int offset) const override { return m_text ? m_text->lineRect(offset) : QRect(); }
    int offsetAtPoint(const QPoint& point) const override { return m_text ? m_text->offsetAt(point) : -1; }

private:
    // A QPointer, because the PageText can be destroyed while the interface still exists; every
    // member checks it.
    QPointer<PageText> m_text;
};

QAccessibleInterface* pageTextAccessible(const QString&, QObject* object)
{
    // Any class name is accepted. Only widgets with a PageText as a direct child get this
    // interface, and a null return leaves the widget to Qt's other factories.
    if (!object->isWidgetType()) return nullptr;
    if (auto* text = object->findChild<PageText*>(QString(), Qt::FindDirectChildrenOnly))
        return new PageTextAccessible(static_cast<QWidget*>(object), text);
    return nullptr;
}

} // namespace

PageText::PageText(QWidget* reader, QWebEngineView* view)
    : QObject(reader)
    , m_reader(reader)
    , m_view(view)
    , m_wanted(QAccessible::isActive())
{
    // The factory is installed once per process, on the first PageText, and serves every later
    // one.
    [[maybe_unused]] static const bool accessible = [] {
        QAccessible::installFactory(pageTextAccessible);
        return true;
    }();
    // The observer is registered for each instance and removed in the destructor.
    QAccessible::installActivationObserver(this);
    // Focus that comes to the page comes to the document a screen reader reads.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // This fires only when focus enters the reader from outside it; moves between widgets
        // inside the reader send no new Focus event.
        if (QAccessible::isActive() && offered && now && m_reader->isAncestorOf(now)
            && !(old && m_reader->isAncestorOf(old))) {
            QAccessibleEvent focus(m_reader, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    });
}

PageText::~PageText()
{
    QAccessible::removeActivationObserver(this);
}

void PageText::install(QWebEnginePage* page)
{
    if (QWebChannel* channel = page->webChannel()) channel->registerObject(u"text"_qs, this);
}

void PageText::accessibilityActiveChanged(bool active)
{
    if (active == m_wanted) return;
    m_wanted = active;
    emit wantedChanged();
}

void PageText::want()
{
    accessibilityActiveChanged(true);
}

void PageText::show(const QVariantMap& offer)
{
    // The text is cut to textLimit. The caret is clamped into 0 to the text length; for example, a
    // caret of 900 with 500 characters becomes 500.
    const QString text = offer.value(u"text"_qs).toString().left(textLimit);
    const int caret = std::clamp(offer.value(u"caret"_qs).toInt(), 0, int(text.size()));
    const QVariantList numbers = offer.value(u"lines"_qs).toList();
    QList<int> starts;
    QList<QRect> boxes;
    // Each line is five numbers: start, x, y, width, height. An incomplete trailing group is
    // ignored by the i + 4 test.
    for (qsizetype i = 0; i + 4 < numbers.size(); i += 5) {
        const int start = numbers.at(i).toInt();
        // Lines begin in order, inside the text.
        if (start < 0 || start > text.size() || (!starts.isEmpty() && start <= starts.last())) continue;
        starts.append(start);
        boxes.append(QRectF(numbers.at(i + 1).toDouble(), numbers.at(i + 2).toDouble(),
            numbers.at(i + 3).toDouble(), numbers.at(i + 4).toDouble())
                         .toAlignedRect());
    }
    // A line at 0 with an empty box is added, so every offset from 0 falls in some line; lineRect
    // returns none for it.
    if (!starts.isEmpty() && starts.first() != 0) {
        starts.prepend(0);
        boxes.prepend(QRect());
    }
    const QString old = m_text;
    const bool moved = caret != m_caret;
    m_text = text;
    m_caret = caret;
    m_lineStarts = starts;
    m_lineBoxes = boxes;
    // The new state is always stored, but events go out only while accessibility is active and
    // this page is offered.
    if (!QAccessible::isActive() || !offered) return;
    if (old != text) {
        // The whole old and new text are sent. A text change also sends a cursor event, even when
        // the caret number is the same.
        QAccessibleTextUpdateEvent changed(m_reader, 0, old, text);
        QAccessible::updateAccessibility(&changed);
    }
    if (moved || old != text) {
        QAccessibleTextCursorEvent cursor(m_reader, caret);
        QAccessible::updateAccessibility(&cursor);
    }
}

QRect PageText::lineRect(int offset) const
{
    const QList<int> starts = lineStarts();
    if (starts.isEmpty() || offset < 0 || offset > m_text.size()) return {};
    const qsizetype index = std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1;
    // value() yields an empty rect for any index out of range, which then gives none.
    const QRect box = m_lineBoxes.value(std::max<qsizetype>(0, index));
    if (box.isEmpty()) return {};
    // The page's boxes are in its own pixels, which are the view's at its zoom.
    const qreal zoom = m_view->zoomFactor();
    const QRect scaled(QPoint(qRound(box.x() * zoom), qRound(box.y() * zoom)),
        QSize(qRound(box.width() * zoom), qRound(box.height() * zoom)));
    // Offsetting by the view's global top-left turns view pixels into screen coordinates.
    return scaled.translated(m_view->mapToGlobal(QPoint(0, 0)));
}

int PageText::offsetAt(const QPoint& point) const
{
    const QList<int> starts = lineStarts();
    // This is the reverse of lineRect: screen to view, then divided by the zoom into page pixels.
    // Lines are tried in order and the first box holding the point wins. With no lines, as when
    // the page is not offered, the answer is -1.
    const QPoint local = m_view->mapFromGlobal(point) / m_view->zoomFactor();
    for (qsizetype i = 0; i < starts.size(); ++i)
        if (m_lineBoxes.value(i).contains(local)) return starts.at(i);
    return -1;
}
