#pragma once

// Ending a D-Bus method reply built step by step, for the services the
// programs serve on a bus.

#include <systemd/sd-bus.h>

namespace orvano {

// Sends `reply` when building it went well (`r` not negative) and releases
// it either way. Returns `r` when it failed, else the send's result
// (negative errno on failure), as a method handler returns.
inline int sendReply(sd_bus_message* reply, int r) {
    if (r >= 0) {
        r = sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
    return r;
}

}  // namespace orvano
