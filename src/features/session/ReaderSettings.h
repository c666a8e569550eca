#pragma once
// The reader's text scale and appearance, kept in the user defaults and shared by every display's
// session screen and the Settings tab: a change made on one is followed by all of them.
#include <QObject>
#include <QPalette>

class QSettings;

// How the reader looks: follow the desktop, or force light or dark.
enum class ReaderAppearance { system = 0, light = 1, dark = 2 };

class ReaderSettings : public QObject {
    Q_OBJECT
public:
    static constexpr double defaultTextScale = 1.0;

    // `defaults` may be null (values then live only as long as this object); it is not owned.
    explicit ReaderSettings(QSettings* defaults, QObject* parent = nullptr);

    double textScale() const { return m_textScale; }
    void setTextScale(double scale);
    // The stored number: 0 system, 1 light, 2 dark; any other number follows the system.
    int appearance() const { return m_appearance; }
    void setAppearance(int appearance);
    ReaderAppearance appearanceMode() const;

    // The palette a widget takes for an appearance: the desktop's own for `system`.
    static QPalette palette(ReaderAppearance appearance, const QPalette& system);

Q_SIGNALS:
    void textScaleChanged(double scale);
    void appearanceChanged(int appearance);

private:
    void write(const QString& key, const QVariant& value);

    QSettings* m_defaults;
    double m_textScale = defaultTextScale;
    int m_appearance = 0;
};
