// The session service's notifications and tray item against python3-dbusmock
// on a private session bus: its notification-daemon template, and a
// stand-in StatusNotifierWatcher (Tests/Data/dbusmock).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "OrvanoSession/SessionService.hpp"
#include "Support/PrivateBus.hpp"

namespace orvano {
namespace {

using testing::BusKind;
using testing::PrivateBus;

const Date noon{1'797'076'800};

SessionInput hotOnAdapter(Date now) {
    SessionInput input;
    input.now = now;
    input.battery.percent = 64;
    input.battery.pluggedIn = true;
    input.battery.temperatureC = 42.5;
    input.battery.adapterWatts = 65;
    input.enabled = {AlertKind::slowCharger, AlertKind::tooHot, AlertKind::lowBattery};
    return input;
}

class SessionBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PrivateBus::available()) {
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
        }
        ASSERT_TRUE(session.start());
        ASSERT_GE(sd_bus_open_user(&bus), 0);
    }
    void TearDown() override { sd_bus_flush_close_unref(bus); }

    // Lets the item answer calls and see signals until `condition` holds.
    bool pumpUntil(const std::function<bool()>& condition) {
        return testing::eventually([&] {
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            return condition();
        });
    }

    PrivateBus session{BusKind::session};
    sd_bus* bus = nullptr;
};

TEST_F(SessionBusTest, AHotBatteryNotifiesOncePerCooldown) {
    ASSERT_TRUE(
        session.startMock("org.freedesktop.Notifications", {"--template", "notification_daemon"}));
    DesktopNotifier notifier(bus);
    AlertCooldown cooldown;
    auto notifies = [this] {
        int count = 0;
        for (const auto& [method, app] :
             session.mockCalls("org.freedesktop.Notifications", "/org/freedesktop/Notifications")) {
            count += method == "Notify" && app == "Orvano" ? 1 : 0;
        }
        return count;
    };

    auto first = runRound(hotOnAdapter(noon), cooldown, notifier, nullptr);
    ASSERT_EQ(first.shown.size(), 1u);
    EXPECT_EQ(first.shown[0].summary, "Battery is hot");
    EXPECT_EQ(first.shown[0].body, "The battery is at 43 °C. Heat wears it faster.");
    for (double later : {60.0, 1800.0, 3599.0}) {
        EXPECT_TRUE(runRound(hotOnAdapter(noon + later), cooldown, notifier, nullptr).shown.empty())
            << later;
    }
    EXPECT_EQ(notifies(), 1);
    EXPECT_EQ(runRound(hotOnAdapter(noon + 3600), cooldown, notifier, nullptr).shown.size(), 1u);
    EXPECT_EQ(notifies(), 2);

    // Not enabled: never shown.
    AlertCooldown fresh;
    auto input = hotOnAdapter(noon);
    input.enabled = {AlertKind::lowBattery};
    EXPECT_TRUE(runRound(input, fresh, notifier, nullptr).shown.empty());
    EXPECT_EQ(notifies(), 2);
}

TEST_F(SessionBusTest, WithoutANotificationDaemonNothingBreaks) {
    DesktopNotifier notifier(bus);
    AlertCooldown cooldown;
    EXPECT_TRUE(runRound(hotOnAdapter(noon), cooldown, notifier, nullptr).shown.empty());
}

TEST_F(SessionBusTest, TheTrayItemRegistersWhenAWatcherComes) {
    TrayItem tray(bus);
    EXPECT_FALSE(tray.registered());  // no watcher: no icon, no error
    auto input = hotOnAdapter(noon);
    input.battery.temperatureC = 30;
    HelperStatus helper;
    helper.status = ChargeStatus::holding;
    input.helper = helper;
    AlertCooldown cooldown;
    DesktopNotifier notifier(bus);
    runRound(input, cooldown, notifier, &tray);

    ASSERT_TRUE(
        session.startMock("org.kde.StatusNotifierWatcher",
                          {"--template", ORVANO_TEST_DATA "/dbusmock/status_notifier_watcher.py"}));
    ASSERT_TRUE(pumpUntil([&] { return tray.registered(); }));
    const auto calls = session.mockCalls("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::pair<std::string, std::string>{"RegisterStatusNotifierItem",
                                                             tray.serviceName()}));

    // A host reads the icon and the tooltip from the item.
    std::atomic<bool> done = false;
    std::string icon;
    std::string overlay;
    std::string title;
    std::thread host([&] {
        session.call(
            tray.serviceName(), TrayItem::objectPath, "org.freedesktop.DBus.Properties", "Get",
            [](sd_bus_message* m) {
                return sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem", "IconName") >=
                       0;
            },
            [&](sd_bus_message* m) {
                const char* text = nullptr;
                bool ok = sd_bus_message_read(m, "v", "s", &text) >= 0;
                icon = text ? text : "";
                return ok;
            });
        session.call(
            tray.serviceName(), TrayItem::objectPath, "org.freedesktop.DBus.Properties", "Get",
            [](sd_bus_message* m) {
                return sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem",
                                             "OverlayIconName") >= 0;
            },
            [&](sd_bus_message* m) {
                const char* text = nullptr;
                bool ok = sd_bus_message_read(m, "v", "s", &text) >= 0;
                overlay = text ? text : "";
                return ok;
            });
        session.call(
            tray.serviceName(), TrayItem::objectPath, "org.freedesktop.DBus.Properties", "Get",
            [](sd_bus_message* m) {
                return sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem", "ToolTip") >= 0;
            },
            [&](sd_bus_message* m) {
                const char* iconName = nullptr;
                const char* heading = nullptr;
                const char* body = nullptr;
                bool ok = sd_bus_message_enter_container(m, 'v', "(sa(iiay)ss)") >= 0 &&
                          sd_bus_message_enter_container(m, 'r', "sa(iiay)ss") >= 0 &&
                          sd_bus_message_read(m, "s", &iconName) >= 0 &&
                          sd_bus_message_skip(m, "a(iiay)") >= 0 &&
                          sd_bus_message_read(m, "ss", &heading, &body) >= 0;
                title = heading ? heading : "";
                return ok;
            });
        done = true;
    });
    pumpUntil([&] { return done.load(); });
    host.join();
    EXPECT_EQ(icon, "battery-good");
    EXPECT_EQ(overlay, "ac-adapter");
    EXPECT_EQ(title, "64% holding at the target");
}

}  // namespace
}  // namespace orvano
