#include "FakeServices.h"
#include "common/Patience.h"

#include "app/shell/AccessibilityPrompt.h"
#include "app/shell/AppPermissions.h"
#include "platform/AccessibilityTrust.h"
#include "platform/AppEnvironment.h"
#include "platform/PermissionRefresh.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Authorization = NotificationCenter::Authorization;
using LaunchAtLogin::Status;

class PermissionsTest : public ::testing::Test {
protected:
    PermissionsTest()
    {
        QObject::connect(PermissionRefresh::instance(), &PermissionRefresh::permsChanged, &receiver,
            [this] { ++refreshes; });
    }

    void SetUp() override
    {
        AppPermissions::setServices({
            .notifications = center,
            .setLaunchAtLogin = [this](bool on) { loginItemCalls.append(on); },
            .launchAtLoginStatus = [this] { return loginStatus; },
            .openLoginItemSettings = [this] { ++loginSettingsOpened; },
            .accessibilityTrusted = [this] { return trusted; },
            .promptAccessibility = [this] { ++accessibilityPrompts; },
            .openAccessibilitySettings = [this] { ++accessibilitySettingsOpened; },
        });
        AppEnvironment::setIsAppBundleOverride(true);
    }
    void TearDown() override
    {
        AppEnvironment::setIsAppBundleOverride(std::nullopt);
        // Nothing of the fixture may stay reachable, and the desktop's bus is not the tests' to use.
        AppPermissions::setServices({
            .notifications = std::make_shared<FakeNotificationCenter>(),
            .setLaunchAtLogin = [](bool) {},
            .launchAtLoginStatus = [] { return Status::off; },
            .openLoginItemSettings = [] {},
            .accessibilityTrusted = [] { return false; },
            .promptAccessibility = [] {},
            .openAccessibilitySettings = [] {},
        });
    }

    // Refreshes that arrive within a while.
    int settledRefreshes(int ms = 200)
    {
        QTest::qWait(ms);
        return refreshes;
    }

    std::shared_ptr<FakeNotificationCenter> center = std::make_shared<FakeNotificationCenter>();
    QList<bool> loginItemCalls;
    Status loginStatus = Status::off;
    int loginSettingsOpened = 0;
    bool trusted = false;
    int accessibilityPrompts = 0;
    int accessibilitySettingsOpened = 0;
    QObject receiver;
    int refreshes = 0;
};

TEST_F(PermissionsTest, NotificationsFollowTheirStatus)
{
    const struct {
        Authorization status;
        int settingsOpened;
        int requests;
        int refreshes;
    } cases[] = {
        { Authorization::denied, 1, 0, 1 },
        { Authorization::notDetermined, 0, 1, 2 },
        { Authorization::granted, 0, 0, 1 },
    };
    for (const auto& c : cases) {
        center = std::make_shared<FakeNotificationCenter>();
        SetUp();
        refreshes = 0;
        center->status = c.status;
        AppPermissions::requestNotifications();
        EXPECT_EQ(refreshes, 0) << "the refresh comes later";
        EXPECT_EQ(settledRefreshes(), c.refreshes) << int(c.status);
        EXPECT_EQ(center->settingsOpened, c.settingsOpened) << int(c.status);
        EXPECT_EQ(center->requests, c.requests) << int(c.status);
    }
}

TEST_F(PermissionsTest, UndecidedNotificationsRefreshAtOnceAndOnTheAnswer)
{
    center->status = Authorization::notDetermined;
    AppPermissions::requestNotifications();
    EXPECT_TRUE(QTest::qWaitFor([&] { return refreshes == 1; }, testsupport::patienceMs));
    EXPECT_EQ(center->requests, 1);
    EXPECT_EQ(settledRefreshes(), 2);
}

TEST_F(PermissionsTest, NotificationsAreLeftAloneOutsideTheApp)
{
    AppEnvironment::setIsAppBundleOverride(false);
    AppPermissions::requestNotifications();
    EXPECT_EQ(settledRefreshes(), 0);
    EXPECT_EQ(center->statusQueries, 0);
}

TEST_F(PermissionsTest, LaunchAtLoginOpensSettingsOnlyWhenApprovalIsNeeded)
{
    const struct {
        bool on;
        Status status;
        int opened;
    } cases[] = {
        { true, Status::requiresApproval, 1 },
        { true, Status::enabled, 0 },
        { true, Status::off, 0 },
        { false, Status::requiresApproval, 0 },
        { false, Status::off, 0 },
    };
    int expectedRefreshes = 0;
    for (const auto& c : cases) {
        loginSettingsOpened = 0;
        loginStatus = c.status;
        AppPermissions::setLaunchAtLogin(c.on);
        EXPECT_EQ(loginItemCalls.last(), c.on);
        EXPECT_EQ(loginSettingsOpened, c.opened) << c.on << int(c.status);
        EXPECT_EQ(settledRefreshes(50), ++expectedRefreshes);
    }
}

TEST_F(PermissionsTest, AccessibilityAsksOnceARunThenOpensSettings)
{
    AppPermissions::promptAccessibility();
    EXPECT_EQ(accessibilityPrompts, 1);
    EXPECT_EQ(accessibilitySettingsOpened, 0);
    EXPECT_TRUE(AppPermissions::promptedAccessibility());
    AppPermissions::promptAccessibility();
    AppPermissions::promptAccessibility();
    EXPECT_EQ(accessibilityPrompts, 1);
    EXPECT_EQ(accessibilitySettingsOpened, 2);
    EXPECT_EQ(settledRefreshes(), 3);

    trusted = true;
    AppPermissions::promptAccessibility();
    EXPECT_EQ(accessibilityPrompts, 1);
    EXPECT_EQ(accessibilitySettingsOpened, 2);
    EXPECT_EQ(settledRefreshes(), 4);
}

TEST_F(PermissionsTest, TheQuestionStoresTheAnswerAndRefreshes)
{
    QSettings().remove("tomelio.accessibilityAllowed");
    for (const bool allow : { true, false }) {
        refreshes = 0;
        AccessibilityPrompt::show();
        QMessageBox* box = AccessibilityPrompt::current();
        ASSERT_NE(box, nullptr);
        AccessibilityPrompt::show(); // already up: the same question
        EXPECT_EQ(AccessibilityPrompt::current(), box);
        QAbstractButton* answer = nullptr;
        for (QAbstractButton* button : box->buttons())
            if (button->text() == (allow ? "Allow" : "Don't Allow")) answer = button;
        ASSERT_NE(answer, nullptr);
        QTest::mouseClick(answer, Qt::LeftButton);
        EXPECT_EQ(AccessibilityTrust::allowed(), allow);
        EXPECT_EQ(settledRefreshes(), 1);
        EXPECT_EQ(AccessibilityPrompt::current(), nullptr);
    }
    QSettings().remove("tomelio.accessibilityAllowed");
}

} // namespace
