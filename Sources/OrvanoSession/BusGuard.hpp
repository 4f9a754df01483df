#pragma once

// Checks on messages that arrive on a bus connection, which any peer on that
// bus can send to us.

#include <systemd/sd-bus.h>

#include <cstdint>

namespace orvano {

// Whether `message` is a signal the bus driver broadcast: its sender is
// org.freedesktop.DBus (the daemon stamps the sender, so no peer can claim
// it) and it names no destination. sd-bus matches a rule's well-known sender
// against any unique-name sender, so a peer's own NameOwnerChanged, sent to
// us alone or to everyone, reaches the handler: this tells them apart.
bool fromBusDriver(sd_bus_message* message);

// Time-outs of the calls the session program makes. Every call is
// asynchronous; the time-out only bounds how long a reply is waited for.
inline constexpr std::uint64_t quickCallMicroseconds = 5'000'000;
// A change may wait for polkit's agent to ask the user for a password.
inline constexpr std::uint64_t changeCallMicroseconds = 120'000'000;

}  // namespace orvano
