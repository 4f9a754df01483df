#!/usr/bin/python3
# api-flood.py CALLS MIB: CALLS concurrent AddSchedule calls to the agent, each
# on a bus connection of its own and each a valid rule but for an "id" of MIB
# mebibytes (an `ay`), all sent before any answer is read. Prints one line per
# answer ("refused NAME: MESSAGE" or "accepted ID") and exits 0 when the
# agent itself refused every call, 1 otherwise, 2 when the bus could not be reached.
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

calls = int(sys.argv[1])
size = int(sys.argv[2]) * 1024 * 1024

address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SYSTEM, None)
flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
         Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
try:
    connections = [Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
                   for _ in range(calls)]
except GLib.Error as error:
    print(f'no system bus: {error.message}')
    sys.exit(2)

# One value, shared by every message: the caller's memory is not under test.
huge = GLib.Variant.new_from_bytes(GLib.VariantType('ay'), GLib.Bytes.new(bytes(size)), True)
rule = GLib.Variant('(a{sv})', ({
    'id': huge,
    'hour': GLib.Variant('x', 3),
    'minute': GLib.Variant('x', 0),
    'weekdays': GLib.Variant('ax', [1, 2, 3, 4, 5, 6, 7]),
    'action': GLib.Variant('s', 'desk'),
},))

loop = GLib.MainLoop()
answers = []


def told(error):  # the message without GDBus's "GDBus.Error:NAME: " before it
    if error.message.startswith('GDBus.Error:'):
        return error.message.split(': ', 1)[-1]
    return error.message


def answered(connection, result, _):
    try:
        reply = connection.call_finish(result)
        answers.append(f'accepted {reply.unpack()[0]}')
    except GLib.Error as error:
        remote = Gio.DBusError.get_remote_error(error) or 'unknown'
        answers.append(f'refused {remote}: {told(error)}')
    if len(answers) == calls:
        loop.quit()


for connection in connections:
    connection.call('org.orvano.Agent1', '/org/orvano/Agent1', 'org.orvano.Agent1', 'AddSchedule',
                    rule, GLib.VariantType('(s)'), Gio.DBusCallFlags.NONE, 120_000, None,
                    answered, None)
loop.run()
for line in answers:
    print(line)
# Only the agent's own refusals count: not the bus's for an agent that is gone.
absent = ('ServiceUnknown', 'NameHasNoOwner', 'NoReply', 'Disconnected', 'Timeout')
refused = [line for line in answers
           if line.startswith('refused ') and line.split()[1].rsplit('.', 1)[-1] not in absent]
sys.exit(0 if len(refused) == calls else 1)
