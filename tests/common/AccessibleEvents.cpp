/*
 * Swaps the spy's static handler in for Qt's accessibility update handler and turns the platform
 * bridge on while the spy lives; the destructor restores the earlier handler and activity state.
 */
#include "common/AccessibleEvents.h"

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace testsupport {

namespace {

QPlatformAccessibility* platformAccessibility()
{
    QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    return integration ? integration->accessibility() : nullptr;
}

} // namespace

AccessibleEventSpy::AccessibleEventSpy()
{
    // The list is static and shared by all spies, so events heard by an earlier spy would
    // otherwise still be counted.
    heard().clear();
    m_previous = QAccessible::installUpdateHandler(&AccessibleEventSpy::take);
    if (QPlatformAccessibility* platform = platformAccessibility()) {
        m_wasActive = platform->isActive();
        platform->setActive(true);
    }
}

AccessibleEventSpy::~AccessibleEventSpy()
{
    if (QPlatformAccessibility* platform = platformAccessibility()) platform->setActive(m_wasActive);
    QAccessible::installUpdateHandler(m_previous);
}

} // namespace testsupport
