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

// At 64 %, on a 65 W adapter and at 42.5 °C, only the heat alert applies, even though all three
// kinds are enabled.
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

// Each test runs on its own private session bus. `bus` is the connection handed to the code under
// test.
class SessionBusTest : public ::testing::Test {
  protected:
    // Tests are skipped rather than failed when the tools are missing. The connection is opened
    // only after the private bus has started.
    void SetUp() override {
        if (!PrivateBus::available()) {
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
        }
        ASSERT_TRUE(session.start());
        ASSERT_GE(sd_bus_open_user(&bus), 0);
    }
    // Flushing before closing sends any queued messages out before the connection goes away.
    void TearDown() override { sd_bus_flush_close_unref(bus); }

    // Lets the item answer calls and see signals until `condition` holds.
    bool pumpUntil(const std::function<bool()>& condition) {
        // sd_bus_process returns a positive value while it handled something. The inner loop
        // therefore drains every queued message before the condition is checked again.
        return testing::eventually([&] {
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            return condition();
        });
    }

    // Owns the private session bus and starts the python3-dbusmock services on it.
    PrivateBus session{BusKind::session};
    sd_bus* bus = nullptr;
};

TEST_F(SessionBusTest, AHotBatteryNotifiesOncePerCooldown) {
    ASSERT_TRUE(
        session.startMock("org.freedesktop.Notifications", {"--template", "notification_daemon"}));
    // Nothing answers on the bus yet; each test starts whatever notification service it needs.
    DesktopNotifier notifier(bus);
    AlertCooldown cooldown;
    // Counts the Notify calls that the mock daemon recorded with "Orvano" as the app name. The
    // structured binding takes each recorded call as a pair of method and first argument.
    auto notifies = [this] {
        int count = 0;
        for (const auto& [method, app] :
             session.mockCalls("org.freedesktop.Notifications", "/org/freedesktop/Notifications")) {
            count += method == "Notify" && app == "Orvano" ? 1 : 0;
        }
        return count;
    };

    // The notifier pointer is passed, but the tray is null: this round only notifies.
    auto first = runRound(hotOnAdapter(noon), cooldown, notifier, nullptr);
    ASSERT_EQ(first.shown.size(), 1u);
    EXPECT_EQ(first.shown[0].summary, "Battery is hot");
    // 42.5 °C is shown as 43 °C.
    EXPECT_EQ(first.shown[0].body, "The battery is at 43\u202F°C. Heat wears it faster.");
    // 60, 1800 and 3599 s after the first notice, the heat alert is still cooling down.
    for (double later : {60.0, 1800.0, 3599.0}) {
        EXPECT_TRUE(runRound(hotOnAdapter(noon + later), cooldown, notifier, nullptr).shown.empty())
            << later;
    }
    // taken() changes only when the daemon's reply is processed, so the bus is pumped first.
    // Exactly one Notify reached the daemon, not one per round.
    ASSERT_TRUE(pumpUntil([&] { return notifier.taken() == 1; }));
    EXPECT_EQ(notifies(), 1);
    // At exactly 3600 s the heat alert is due again, so the cooldown is longer than 3599 s and at
    // most 3600 s.
    EXPECT_EQ(runRound(hotOnAdapter(noon + 3600), cooldown, notifier, nullptr).shown.size(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return notifier.taken() == 2; }));
    EXPECT_EQ(notifies(), 2);

    // Not enabled: never shown.
    AlertCooldown fresh;
    // A fresh cooldown ensures that only the enabled list, not an earlier notice, keeps the heat
    // alert from showing.
    auto input = hotOnAdapter(noon);
    input.enabled = {AlertKind::lowBattery};
    EXPECT_TRUE(runRound(input, fresh, notifier, nullptr).shown.empty());
    // Still two, so no Notify was sent for a kind that is not enabled.
    EXPECT_EQ(notifies(), 2);
}

// No notification daemon is started on this bus.
TEST_F(SessionBusTest, WithoutANotificationDaemonNothingBreaks) {
    DesktopNotifier notifier(bus);
    AlertCooldown cooldown;
    // Sent, and the bus says no one took it.
    EXPECT_EQ(runRound(hotOnAdapter(noon), cooldown, notifier, nullptr).shown.size(), 1u);
    // The cooldown starts even though no daemon took the first notice.
    EXPECT_TRUE(runRound(hotOnAdapter(noon + 60), cooldown, notifier, nullptr).shown.empty());
    // A fixed number of processing passes, because the test waits for something that must not
    // happen and pumpUntil would only time out.
    for (int i = 0; i < 20; ++i) {
        sd_bus_process(bus, nullptr);
    }
    // The failed delivery counts nothing and does not throw.
    EXPECT_EQ(notifier.taken(), 0);
}

// The item is created before any watcher owns its name.
TEST_F(SessionBusTest, TheTrayItemRegistersWhenAWatcherComes) {
    TrayItem tray(bus);
    EXPECT_FALSE(tray.registered());  // no watcher: no icon, no error
    auto input = hotOnAdapter(noon);
    // At 30 °C the heat alert is gone, so this round only updates the tray from the holding
    // helper.
    input.battery.temperatureC = 30;
    HelperStatus helper;
    helper.status = ChargeStatus::holding;
    input.helper = helper;
    AlertCooldown cooldown;
    DesktopNotifier notifier(bus);
    // Passing the tray lets the round set its icon, overlay and tooltip.
    runRound(input, cooldown, notifier, &tray);

    // The watcher appears only after the item exists; the item must notice the new owner and
    // register on its own.
    ASSERT_TRUE(
        session.startMock("org.kde.StatusNotifierWatcher",
                          {"--template", ORVANO_TEST_DATA "/dbusmock/status_notifier_watcher.py"}));
    ASSERT_TRUE(pumpUntil([&] { return tray.registered(); }));
    // Exactly one registration call, and its argument is the item's bus name.
    const auto calls = session.mockCalls("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::pair<std::string, std::string>{"RegisterStatusNotifierItem",
                                                             tray.serviceName()}));

    // A host reads the icon and the tooltip from the item.
    std::atomic<bool> done = false;
    std::string icon;
    std::string overlay;
    std::string title;
    std::string tipIcon;
    // session.call blocks until it gets a reply. It runs on its own thread so this thread can keep
    // pumping `bus`, which is what lets the item answer.
    std::thread host([&] {
        session.call(
            tray.serviceName(), TrayItem::objectPath, "org.freedesktop.DBus.Properties", "Get",
            [](sd_bus_message* m) {
                // Properties.Get takes the interface name and the property name. The reply is a
                // variant.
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
                // ToolTip is a variant holding the struct (icon name, pixmaps, title, body). The
                // pixmap array is skipped so the title and body can be read after it.
                bool ok = sd_bus_message_enter_container(m, 'v', "(sa(iiay)ss)") >= 0 &&
                          sd_bus_message_enter_container(m, 'r', "sa(iiay)ss") >= 0 &&
                          sd_bus_message_read(m, "s", &iconName) >= 0 &&
                          sd_bus_message_skip(m, "a(iiay)") >= 0 &&
                          sd_bus_message_read(m, "ss", &heading, &body) >= 0;
                title = heading ? heading : "";
                tipIcon = iconName ? iconName : "";
                return ok;
            });
        done = true;
    });
    // Pumping stops once the host thread has read all three properties.
    pumpUntil([&] { return done.load(); });
    host.join();
    EXPECT_EQ(icon, "battery-good");
    EXPECT_EQ(overlay, "ac-adapter");
    // The tooltip title combines the 64 % from the input with the holding state.
    EXPECT_EQ(title, "64\u202F% held at the limit, charging paused");
    EXPECT_EQ(tipIcon, "org.orvano.Orvano");  // the installed application icon
}

}  // namespace
}  // namespace orvano

namespace orvano {
namespace {

// A watcher that owns its name and answers only when the test lets it: the
// item must keep serving meanwhile, and take the late answer.
TEST_F(SessionBusTest, AWatcherThatDoesNotAnswerStallsNothing) {
    // A second connection of the test's own acts as the watcher. It is not processed until the
    // end, so the registration call waits there unanswered.
    sd_bus* watcher = nullptr;
    ASSERT_GE(sd_bus_open_user(&watcher), 0);
    // Static, because sd_bus keeps a pointer to the table for as long as the object is registered.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD(
            "RegisterStatusNotifierItem", "s", "",
            [](sd_bus_message* m, void*, sd_bus_error*) {
                // The empty signature sends a plain success reply.
                return sd_bus_reply_method_return(m, "");
            },
            0),
        SD_BUS_VTABLE_END,
    };
    ASSERT_GE(sd_bus_add_object_vtable(watcher, nullptr, "/StatusNotifierWatcher",
                                       "org.kde.StatusNotifierWatcher", vtable, nullptr),
              0);
    // Owning the watcher name before the item exists means the item finds a watcher at once.
    ASSERT_GE(sd_bus_request_name(watcher, "org.kde.StatusNotifierWatcher", 0), 0);

    TrayItem tray(bus);
    // One registration attempt is counted as soon as the item is constructed, with no answer yet.
    EXPECT_EQ(tray.registrations(), 1);
    // The item asks for its name without waiting; a host calling before the
    // bus has it would be told no such name.
    ASSERT_TRUE(pumpUntil([&] { return session.hasOwner(tray.serviceName()); }));
    std::atomic<bool> done = false;
    std::string title;
    // The host reads Title while the registration is still pending; an answer proves the item is
    // not blocked waiting for the watcher.
    std::thread host([&] {
        session.call(
            tray.serviceName(), TrayItem::objectPath, "org.freedesktop.DBus.Properties", "Get",
            [](sd_bus_message* m) {
                return sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem", "Title") >= 0;
            },
            [&](sd_bus_message* m) {
                const char* text = nullptr;
                bool ok = sd_bus_message_read(m, "v", "s", &text) >= 0;
                title = text ? text : "";
                return ok;
            });
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    host.join();
    // The title is the fixed name, not a battery line.
    EXPECT_EQ(title, "Orvano");
    // Still unregistered, because the watcher connection has processed nothing.
    EXPECT_FALSE(tray.registered());

    // The watcher wakes up and answers: the item was still waiting for it.
    ASSERT_TRUE(pumpUntil([&] {
        while (sd_bus_process(watcher, nullptr) > 0) {
        }
        return tray.registered();
    }));
    sd_bus_flush_close_unref(watcher);
}

// NameOwnerChanged counts only as the bus driver's broadcast: a peer's own,
// to the item alone or to everyone, does not make it register again.
TEST_F(SessionBusTest, APeersNameOwnerChangedIsIgnored) {
    ASSERT_TRUE(
        session.startMock("org.kde.StatusNotifierWatcher",
                          {"--template", ORVANO_TEST_DATA "/dbusmock/status_notifier_watcher.py"}));
    // The mock watcher runs first, so the item registers once on its own.
    TrayItem tray(bus);
    ASSERT_TRUE(pumpUntil([&] { return tray.registered(); }));
    const char* ours = nullptr;
    // The item's unique name on this bus, used as the destination of the first forged signal.
    ASSERT_GE(sd_bus_get_unique_name(bus, &ours), 0);
    const std::string target = ours;

    std::atomic<bool> done = false;
    // A peer on its own connection forges the bus driver's NameOwnerChanged for the watcher name.
    // It sends the signal once to the item alone and once to everyone.
    std::thread peer([&] {
        sd_bus* b = nullptr;
        sd_bus_open_user(&b);
        for (const char* destination : {target.c_str(), static_cast<const char*>(nullptr)}) {
            sd_bus_message* m = nullptr;
            sd_bus_message_new_signal(b, &m, "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameOwnerChanged");
            if (destination) {
                sd_bus_message_set_destination(m, destination);
            }
            // The arguments are name, old owner and new owner. An empty old owner and a new owner
            // would look like a fresh watcher.
            sd_bus_message_append(m, "sss", "org.kde.StatusNotifierWatcher", "", ":1.99");
            sd_bus_send(b, m, nullptr);
            sd_bus_message_unref(m);
        }
        // Our answer to this comes after we saw those: one sender, one order.
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // A blocking call after the signals: messages from one sender are delivered in order. By
        // the time this reply returns, the item has handled both signals.
        sd_bus_call_method(b, target.c_str(), TrayItem::objectPath,
                           "org.freedesktop.DBus.Properties", "GetAll", &error, nullptr, "s",
                           "org.kde.StatusNotifierItem");
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(b);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    peer.join();
    // Still one registration, so neither forged signal counted.
    EXPECT_EQ(tray.registrations(), 1);
    // The mock watcher saw only the first registration call.
    EXPECT_EQ(session.mockCalls("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher").size(),
              1u);
}

}  // namespace
}  // namespace orvano
