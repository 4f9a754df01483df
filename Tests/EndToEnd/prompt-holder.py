#!/usr/bin/python3
# prompt-holder.py CALLS: a user who keeps the agent's password questions open.
# Registers a polkit authentication agent for this process that never answers
# (any user may register one for their own processes), then sends CALLS `Set`
# calls that allow interactive authorisation, spread over eight bus
# connections. Once every call was either answered or is waiting for the
# never-answering agent, prints "holding N of CALLS; refused R: MESSAGE" (the
# first refusal's message) and keeps them open until its standard input
# closes. Exits 0 then; 1 when a call was accepted or none was held; 2 when
# polkit or the bus refused the setup.
import os
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

calls = int(sys.argv[1])
agent_path = '/org/orvano/Test/NeverAnswers'
agent_xml = '''
<node>
  <interface name="org.freedesktop.PolicyKit1.AuthenticationAgent">
    <method name="BeginAuthentication">
      <arg type="s" name="action_id" direction="in"/>
      <arg type="s" name="message" direction="in"/>
      <arg type="s" name="icon_name" direction="in"/>
      <arg type="a{ss}" name="details" direction="in"/>
      <arg type="s" name="cookie" direction="in"/>
      <arg type="a(sa{sv})" name="identities" direction="in"/>
    </method>
    <method name="CancelAuthentication">
      <arg type="s" name="cookie" direction="in"/>
    </method>
  </interface>
</node>'''

loop = GLib.MainLoop()
begun = []  # the invocations never returned: each holds one question open
answers = []
status = 0


def stop(code):
    global status
    status = code
    loop.quit()


def agent_called(connection, sender, path, interface, method, parameters, invocation):
    if method == 'BeginAuthentication':
        begun.append(invocation)
        settled()
    else:
        invocation.return_value(None)


def settled():
    if len(begun) + len(answers) < calls:
        return
    if not begun:
        print('no question held: ' + '; '.join(sorted(set(answers))), flush=True)
        stop(1)
        return
    refused = [line for line in answers if line.startswith('refused')]
    if len(refused) != len(answers):
        print('accepted: ' + '; '.join(sorted(set(answers))), flush=True)
        stop(1)
        return
    first = refused[0].split(': ', 1)[-1] if refused else 'none'
    print(f'holding {len(begun)} of {calls}; refused {len(refused)}: {first}', flush=True)


def told(error):  # the message without GDBus's "GDBus.Error:NAME: " before it
    if error.message.startswith('GDBus.Error:'):
        return error.message.split(': ', 1)[-1]
    return error.message


def answered(connection, result, _):
    try:
        connection.call_finish(result)
        answers.append('accepted')
    except GLib.Error as error:
        answers.append(f'refused: {told(error)}')
    settled()


def input_closed(*_):
    stop(status)
    return False


try:
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    info = Gio.DBusNodeInfo.new_for_xml(agent_xml).interfaces[0]
    bus.register_object(agent_path, info, agent_called, None, None)
    with open('/proc/self/stat') as stat:
        start_time = int(stat.read().rsplit(')', 1)[1].split()[19])
    subject = ('unix-process', {
        'pid': GLib.Variant('u', os.getpid()),
        'start-time': GLib.Variant('t', start_time),
        'uid': GLib.Variant('i', os.getuid()),
    })
    bus.call_sync('org.freedesktop.PolicyKit1', '/org/freedesktop/PolicyKit1/Authority',
                  'org.freedesktop.PolicyKit1.Authority', 'RegisterAuthenticationAgent',
                  GLib.Variant('((sa{sv})ss)', (subject, 'C.UTF-8', agent_path)), None,
                  Gio.DBusCallFlags.NONE, 10_000, None)
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SYSTEM, None)
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
             Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    connections = [Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
                   for _ in range(8)]
except GLib.Error as error:
    print(f'setup refused: {error.message}', flush=True)
    sys.exit(2)

change = GLib.Variant('(a{sv})', ({'limit': GLib.Variant('x', 55)},))
for index in range(calls):
    connections[index % len(connections)].call(
        'org.orvano.Agent1', '/org/orvano/Agent1', 'org.orvano.Agent1', 'Set', change, None,
        Gio.DBusCallFlags.ALLOW_INTERACTIVE_AUTHORIZATION, 120_000, None, answered, None)
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, input_closed)
loop.run()
sys.exit(status)
