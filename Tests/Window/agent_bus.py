"""The API's side of the window tests, in one place: a private dbus-daemon
standing in for the system bus, and what serves org.orvano.Agent1 on it
(for now python3-dbusmock with the orvano_agent template; the real agent
with a dry-run helper can take its place here alone)."""

import os
import subprocess
import sys
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = '/usr/bin/python3'


class SystemBus:
    def __init__(self):
        self.daemon = subprocess.Popen(
            ['dbus-daemon', '--config-file=/usr/share/dbus-1/session.conf', '--nofork',
             '--print-address=1'], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.agent = None

    def environment(self):
        """Variables that point a program at this bus as its system bus."""
        return {'DBUS_SYSTEM_BUS_ADDRESS': self.address}

    def connection(self):
        return dbus.bus.BusConnection(self.address)

    def start_agent(self, parameters='{}'):
        env = dict(os.environ, **self.environment())
        self.agent = subprocess.Popen(
            [PYTHON, '-m', 'dbusmock', '--system', '--template',
             os.path.join(HERE, 'orvano_agent.py'), '-p', parameters],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        bus = self.connection()
        for _ in range(100):
            if bus.name_has_owner('org.orvano.Agent1'):
                return
            time.sleep(0.1)
        raise RuntimeError('the stand-in agent did not appear on the bus')

    def stop_agent(self):
        if self.agent:
            self.agent.terminate()
            self.agent.wait()
            self.agent = None

    def agent_object(self):
        return self.connection().get_object('org.orvano.Agent1', '/org/orvano/Agent1')

    def agent_property(self, name):
        return self.agent_object().Get('org.orvano.Agent1', name,
                                       dbus_interface='org.freedesktop.DBus.Properties')

    def agent_calls(self):
        """The methods called so far, as (name, arguments)."""
        calls = self.agent_object().GetCalls(dbus_interface='org.freedesktop.DBus.Mock')
        return [(str(name), args) for _, name, args in calls]

    def close(self):
        self.stop_agent()
        self.daemon.terminate()
        self.daemon.wait()
