/*
 * Decides whether a message is the bus driver's broadcast: sender exactly org.freedesktop.DBus and
 * no destination named.
 */
#include "OrvanoSession/BusGuard.hpp"

#include <cstring>

namespace orvano {

bool fromBusDriver(sd_bus_message* message) {
    const char* sender = sd_bus_message_get_sender(message);
    return sender != nullptr && std::strcmp(sender, "org.freedesktop.DBus") == 0 &&
           sd_bus_message_get_destination(message) == nullptr;
}

}  // namespace orvano
