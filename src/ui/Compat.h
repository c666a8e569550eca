#pragma once
// Small shared helpers that give the screens one stable name for a recurring setting.
#include <QObject>
#include <functional>
#include <utility>

class QAbstractScrollArea;
class QWidget;

// Calls `action` with the new value each time the observed value changes; never for the value it
// starts with, nor when an equal value is set again.
template <class T> class OnChangeCompat {
public:
    OnChangeCompat(T initial, std::function<void(const T&)> action)
        : m_value(std::move(initial))
        , m_action(std::move(action))
    {
    }

    void update(const T& value)
    {
        if (value == m_value) return;
        m_value = value;
        if (m_action) m_action(m_value);
    }
    const T& value() const { return m_value; }

private:
    T m_value;
    std::function<void(const T&)> m_action;
};

template <class T> OnChangeCompat<T> onChangeCompat(T initial, std::function<void(const T&)> action)
{
    return OnChangeCompat<T>(std::move(initial), std::move(action));
}

// Scroll areas inside `root` overshoot (kinetic scrolling) only when their content is larger than they are.
void bounceBasedOnSizeCompat(QWidget* root);
// Bordered push buttons inside `root`, now and later, draw a capsule border.
void capsuleBorderCompat(QWidget* root);
// Push buttons inside `root`, now and later, take the extra-large control height.
void extraLargeControlCompat(QWidget* root);

namespace Compat {
inline constexpr int extraLargeControlHeight = 36;
} // namespace Compat
