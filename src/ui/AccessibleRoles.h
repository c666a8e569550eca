#pragma once
// What assistive technology reads of the widgets Qt's own interfaces describe wrongly: a plain widget
// that is more than a container, a title label that is a heading, and a control of our own that picks
// one value of a list and steps through it (a wheel, a stepped slider), which reads as a spin box or
// slider with its value.
#include <QAccessible>
#include <QLabel>
#include <QString>
#include <QVariant>

class QWidget;

namespace AccessibleRoles {

// The role of a plain widget Qt would call a container (a "filler"): a window of our own, a tool
// bar, a line of text, a region that scrolls. Takes effect for a widget not yet seen by assistive
// technology, which naming it already counts as: set it as the widget is made, before its name.
void setRole(QWidget* widget, QAccessible::Role role);

// A plain-text label that reads as a heading named by its text. (Qt asks for an interface by the
// most derived class first: a label of its own class is how it gets one other than a label's.)
class HeadingLabel : public QLabel {
    Q_OBJECT
public:
    explicit HeadingLabel(const QString& text = {}, QWidget* parent = nullptr);
};

// Tells assistive technology that the value `object` shows is now `value`: every control that holds
// a value says so whenever it changes, whether or not a listener has said it is there (a bus of its
// own may serve the tree without saying so).
void announceValue(QObject* object, const QVariant& value);

// Text that assistive technology reads but cannot change: by line and whole, with no selection, and
// no caret unless it has one of its own. `wholeText` is what it holds now.
class ReadOnlyText : public QAccessibleTextInterface {
public:
    virtual QString wholeText() const = 0;
    // Where each line as shown begins, in order; none reads a line as the text between line breaks.
    virtual QList<int> lineStarts() const { return {}; }

    QString textBeforeOffset(
        int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override;
    QString textAfterOffset(
        int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override;

    void selection(int, int* start, int* end) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    QString text(int start, int end) const override;
    int characterCount() const override;
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int, int* start, int* end) const override;
};

// A widget that is one of these reads as its role with its value, as text, and steps by the
// increase and decrease actions; its value is the chosen number of a list of numbers, or the
// position of the choice in any other list (AM or PM), whose shown text the text says.
class Adjustable {
public:
    virtual ~Adjustable() = default;
    virtual QAccessible::Role adjustableRole() const = 0;
    virtual QVariantList adjustableValues() const = 0;
    virtual QVariant adjustableSelection() const = 0;
    // The chosen value as the control shows it.
    virtual QString adjustableText() const = 0;
    // Moves the choice `steps` values on (back, when negative), clamped to the list.
    virtual void adjustBy(int steps) = 0;

protected:
    // Called by the widget (this adjustable) as it is built, before anything asks for its
    // interface.
    static void registerInterface(QWidget* widget);
    // Tells assistive technology that the value of `widget` (this adjustable) changed.
    static void valueChanged(QWidget* widget);
};

} // namespace AccessibleRoles
