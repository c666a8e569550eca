#include "ui/AccessibleRoles.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <optional>

namespace AccessibleRoles {

namespace {

// Marks a widget that is an Adjustable: a cast is asked only of those, since classes built
// without type information (the web engine's) make one crash.
constexpr const char* adjustableProperty = "accessibleAdjustable";
// The role a plain widget was given with setRole.
constexpr const char* roleProperty = "accessibleRole";

class HeadingInterface final : public QAccessibleWidget {
public:
    explicit HeadingInterface(HeadingLabel* label)
        : QAccessibleWidget(label, QAccessible::Heading)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const auto* label = static_cast<const QLabel*>(object());
        if (t == QAccessible::Name && label->accessibleName().isEmpty()) return label->text();
        return QAccessibleWidget::text(t);
    }
};

// The numbers of a list all of whose values are numbers; none otherwise.
std::optional<QList<double>> numbers(const QVariantList& values)
{
    QList<double> result;
    for (const QVariant& value : values) {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok) return std::nullopt;
        result.append(number);
    }
    return result;
}

// The numbers a list stands for: its own numbers, or the positions of its values.
QList<double> measures(const QVariantList& values)
{
    if (auto listed = numbers(values)) return *listed;
    QList<double> positions;
    for (qsizetype i = 0; i < values.size(); ++i)
        positions.append(double(i));
    return positions;
}

// The number a choice stands for among its list's.
QVariant measureOf(const Adjustable& a)
{
    const QVariantList values = a.adjustableValues();
    if (values.isEmpty()) return {};
    if (numbers(values)) return a.adjustableSelection().toDouble();
    return double(std::max<qsizetype>(values.indexOf(a.adjustableSelection()), 0));
}

class AdjustableInterface final : public QAccessibleWidget,
                                  public QAccessibleValueInterface,
                                  public ReadOnlyText {
public:
    AdjustableInterface(QWidget* widget, Adjustable* adjustable)
        : QAccessibleWidget(widget, adjustable->adjustableRole())
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface && adjustable()
            && !adjustable()->adjustableValues().isEmpty())
            return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::TextInterface && adjustable())
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value && adjustable()) return adjustable()->adjustableText();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }

    void doAction(const QString& name) override
    {
        if (name == increaseAction() && adjustable())
            adjustable()->adjustBy(1);
        else if (name == decreaseAction() && adjustable())
            adjustable()->adjustBy(-1);
        else
            QAccessibleWidget::doAction(name);
    }

    QVariant currentValue() const override { return adjustable() ? measureOf(*adjustable()) : QVariant(); }

    // The listed value nearest to the one asked for.
    void setCurrentValue(const QVariant& value) override
    {
        Adjustable* a = adjustable();
        const QList<double> listed = a ? measures(a->adjustableValues()) : QList<double>();
        if (listed.isEmpty()) return;
        const double wanted = value.toDouble();
        qsizetype nearest = 0;
        for (qsizetype i = 1; i < listed.size(); ++i)
            if (std::abs(listed.at(i) - wanted) < std::abs(listed.at(nearest) - wanted)) nearest = i;
        const qsizetype at = a->adjustableValues().indexOf(a->adjustableSelection());
        a->adjustBy(int(nearest - std::max<qsizetype>(at, 0)));
    }

    QVariant maximumValue() const override { return end(true); }
    QVariant minimumValue() const override { return end(false); }
    QVariant minimumStepSize() const override { return 0; }

    // The shown value as read-only text, so that a value that is no number (AM, PM) is heard.
    QString wholeText() const override { return adjustable() ? adjustable()->adjustableText() : QString(); }

private:
    Adjustable* adjustable() const { return dynamic_cast<Adjustable*>(object()); }

    QVariant end(bool highest) const
    {
        const QList<double> listed
            = adjustable() ? measures(adjustable()->adjustableValues()) : QList<double>();
        if (listed.isEmpty()) return {};
        return highest ? *std::max_element(listed.begin(), listed.end())
                       : *std::min_element(listed.begin(), listed.end());
    }
};

QAccessibleInterface* factory(const QString&, QObject* object)
{
    if (object->isWidgetType() && object->property(adjustableProperty).toBool())
        if (auto* adjustable = dynamic_cast<Adjustable*>(object))
            return new AdjustableInterface(static_cast<QWidget*>(object), adjustable);
    if (auto* label = qobject_cast<HeadingLabel*>(object)) return new HeadingInterface(label);
    if (object->isWidgetType())
        if (const QVariant role = object->property(roleProperty); role.isValid())
            return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Role(role.toInt()));
    return nullptr;
}

void installFactory()
{
    [[maybe_unused]] static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
}

} // namespace

HeadingLabel::HeadingLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    installFactory();
    setTextFormat(Qt::PlainText);
}

void setRole(QWidget* widget, QAccessible::Role role)
{
    installFactory();
    widget->setProperty(roleProperty, int(role));
}

void Adjustable::registerInterface(QWidget* widget)
{
    installFactory();
    widget->setProperty(adjustableProperty, true);
}

void Adjustable::valueChanged(QWidget* widget)
{
    if (auto* adjustable = dynamic_cast<Adjustable*>(widget)) announceValue(widget, measureOf(*adjustable));
}

void announceValue(QObject* object, const QVariant& value)
{
    QAccessibleValueChangeEvent event(object, value);
    QAccessible::updateAccessibility(&event);
}

void ReadOnlyText::selection(int, int* start, int* end) const
{
    *start = *end = 0;
}

QString ReadOnlyText::text(int start, int end) const
{
    const QString whole = wholeText();
    start = std::clamp(start, 0, int(whole.size()));
    end = std::clamp(end < 0 ? int(whole.size()) : end, start, int(whole.size()));
    return whole.mid(start, end - start);
}

int ReadOnlyText::characterCount() const
{
    return int(wholeText().size());
}

namespace {

// The bounds of the piece of `text` of kind `type` that holds the character at `offset`, of lines
// beginning at `starts` where there are any; none past the end. (Qt's own search for these never
// ends at the end of a text.)
std::optional<std::pair<int, int>> piece(
    const QString& text, const QList<int>& starts, int offset, QAccessible::TextBoundaryType type)
{
    const int count = int(text.size());
    if (offset < 0 || offset >= count) return std::nullopt;
    switch (type) {
    case QAccessible::NoBoundary:
        return std::pair(0, count);
    case QAccessible::LineBoundary:
        if (!starts.isEmpty()) {
            const qsizetype index = std::max<qsizetype>(
                0, std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1);
            const int from = std::clamp(starts.at(index), 0, count);
            const int to = index + 1 < starts.size() ? std::clamp(starts.at(index + 1), from, count) : count;
            if (offset < from) return std::pair(0, from);
            return std::pair(from, to);
        }
        [[fallthrough]];
    case QAccessible::ParagraphBoundary: {
        const int from = offset > 0 ? int(text.lastIndexOf(u'\n', offset - 1)) + 1 : 0;
        const int end = int(text.indexOf(u'\n', offset));
        return std::pair(from, end < 0 ? count : end + 1);
    }
    case QAccessible::CharBoundary:
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary:
        break;
    }
    const QTextBoundaryFinder::BoundaryType kind = type == QAccessible::CharBoundary
        ? QTextBoundaryFinder::Grapheme
        : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                            : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(kind, text);
    finder.setPosition(offset);
    int from = finder.isAtBoundary() ? offset : int(finder.toPreviousBoundary());
    if (from < 0 || from > offset) from = 0;
    finder.setPosition(offset);
    int to = int(finder.toNextBoundary());
    if (to <= offset || to > count) to = count;
    return std::pair(from, to);
}

// The piece `step` pieces from the one holding `offset` (-1 before it, 1 after), with its bounds;
// empty, at -1, where there is none.
QString pieceNear(
    const ReadOnlyText& text, int offset, QAccessible::TextBoundaryType type, int step, int* start, int* end)
{
    const QString whole = text.wholeText();
    const QList<int> starts = text.lineStarts();
    *start = *end = -1;
    // At the end, the piece before it is the last one.
    std::optional<std::pair<int, int>> at = piece(whole, starts, offset, type);
    if (!at && offset == whole.size() && step < 0) at = std::pair(int(whole.size()), int(whole.size()));
    if (at && step < 0) at = at->first > 0 ? piece(whole, starts, at->first - 1, type) : std::nullopt;
    if (at && step > 0) at = piece(whole, starts, at->second, type);
    if (!at) return {};
    *start = at->first;
    *end = at->second;
    return whole.mid(*start, *end - *start);
}

} // namespace

QString ReadOnlyText::textBeforeOffset(
    int offset, QAccessible::TextBoundaryType type, int* start, int* end) const
{
    return pieceNear(*this, offset, type, -1, start, end);
}

QString ReadOnlyText::textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const
{
    return pieceNear(*this, offset, type, 0, start, end);
}

QString ReadOnlyText::textAfterOffset(
    int offset, QAccessible::TextBoundaryType type, int* start, int* end) const
{
    return pieceNear(*this, offset, type, 1, start, end);
}

QString ReadOnlyText::attributes(int, int* start, int* end) const
{
    *start = 0;
    *end = characterCount();
    return {};
}

} // namespace AccessibleRoles
