"""The API's side of the window tests: a private dbus-daemon standing in for
the system bus (Support/system-bus.conf, with the package's own policy for the
agent's name), python3-dbusmock's polkitd standing in for polkit, the built
helper in a dry run on a socket in the test's folder, and the built agent serving
org.orvano.Agent1 on a laptop emulated by umockdev (a battery at 78 %,
plugged in). Everything runs as the test's own user: the agent trusts root
without asking polkit, and a person's window is never root, so polkit is
asked for each change here as on a desktop."""

import json
import os
import pwd
import re
import subprocess
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = '/usr/bin/python3'
AGENT_NAME = 'org.orvano.Agent1'
AGENT_PATH = '/org/orvano/Agent1'
POLKIT_NAME = 'org.freedesktop.PolicyKit1'
POLKIT_PATH = '/org/freedesktop/PolicyKit1/Authority'
CHANGE_SETTINGS = 'org.orvano.change-settings'
# A laptop whose battery reports an end threshold, at 78 %, on its adapter.
LAPTOP = os.path.join(HERE, '..', 'Data', 'umockdev', 'laptop-78.umockdev')

def wait_until(predicate, seconds=10.0):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


class SystemBus:
    def __init__(self, folder, helper, agent, orvanoctl):
        self.folder, self.agent_program, self.orvanoctl = folder, agent, orvanoctl
        self.state = os.path.join(folder, 'state')
        self.socket = os.path.join(folder, 'helper.sock')
        os.makedirs(self.state, exist_ok=True)
        os.makedirs(os.path.join(folder, 'run'), exist_ok=True)
        # The policy gives the agent a metrics folder of its own: a test
        # agent never writes node exporter's folder on this machine.
        self.policy = os.path.join(folder, 'policy.json')
        with open(self.policy, 'w') as f:
            json.dump({'metricsFolder': os.path.join(folder, 'metrics')}, f)
        # Only root may own the agent's name; this user stands in for root in
        # a copy of the package's policy.
        packaged = os.path.join(HERE, '..', '..', 'packaging', 'dbus', 'org.orvano.Agent1.conf')
        with open(packaged) as f:
            text = f.read()
        user = pwd.getpwuid(os.getuid()).pw_name
        agent_policy = os.path.join(folder, 'agent.conf')
        with open(agent_policy, 'w') as f:
            f.write(re.sub(r'user="root"', f'user="{user}"', text))
        with open(os.path.join(HERE, '..', 'Support', 'system-bus.conf')) as f:
            text = f.read()
        configuration = os.path.join(folder, 'bus.conf')
        with open(configuration, 'w') as f:
            f.write(text.replace('@AGENT_POLICY@', agent_policy))
        self.address = 'unix:path=' + os.path.join(folder, 'system_bus')
        self.daemon = subprocess.Popen(
            ['dbus-daemon', '--config-file=' + configuration, '--nofork', '--nopidfile',
             '--address=' + self.address], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.polkit = self.helper = self.agent = None
        if not wait_until(lambda: os.path.exists(os.path.join(folder, 'system_bus'))):
            raise RuntimeError('the private system bus did not start')
        env = dict(os.environ, **self.environment())
        self.polkit = subprocess.Popen([PYTHON, '-m', 'dbusmock', '--system', '--template', 'polkitd'],
                                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: self.connection().name_has_owner(POLKIT_NAME)):
            raise RuntimeError('the stand-in polkit did not appear on the bus')
        self.helper_log = open(os.path.join(folder, 'helper.log'), 'w')
        self.helper = subprocess.Popen([helper, '--dry-run', '--socket', self.socket],
                                       stdout=self.helper_log, stderr=subprocess.STDOUT)
        if not wait_until(lambda: os.path.exists(self.socket)):
            raise RuntimeError('the helper did not open its socket')

    def environment(self):
        """Variables that point a program at this bus as its system bus."""
        return {'DBUS_SYSTEM_BUS_ADDRESS': self.address}

    def connection(self):
        return dbus.bus.BusConnection(self.address)

    def start_agent(self):
        env = dict(os.environ, **self.environment())
        self.agent_log = open(os.path.join(self.folder, 'agent.log'), 'a')
        self.agent = subprocess.Popen(
            ['umockdev-run', '-d', LAPTOP, '--',
             self.agent_program, '--state-dir', self.state, '--run-dir',
             os.path.join(self.folder, 'run'), '--socket', self.socket, '--policy', self.policy],
            env=env, stdout=self.agent_log, stderr=subprocess.STDOUT)
        if not wait_until(lambda: self.connection().name_has_owner(AGENT_NAME), 20):
            raise RuntimeError('the agent did not appear on the bus; see agent.log')

    def stop_agent(self):
        if self.agent:
            self.agent.terminate()
            self.agent.wait()
            self.agent = None

    def allow(self, *actions):
        """What the stand-in polkit grants from now on (nothing at first)."""
        self.connection().get_object(POLKIT_NAME, POLKIT_PATH).SetAllowed(
            dbus.Array(actions, signature='s'), dbus_interface='org.freedesktop.DBus.Mock')

    def polkit_questions(self):
        calls = self.connection().get_object(POLKIT_NAME, POLKIT_PATH).GetCalls(
            dbus_interface='org.freedesktop.DBus.Mock')
        return [str(args[1]) for _, name, args in calls if name == 'CheckAuthorization']

    def agent_property(self, name):
        return self.connection().get_object(AGENT_NAME, AGENT_PATH).Get(
            AGENT_NAME, name, dbus_interface='org.freedesktop.DBus.Properties')

    def settings(self):
        """The machine's stored settings, as the agent wrote them."""
        with open(os.path.join(self.state, 'settings.json')) as f:
            return json.load(f)

    def helper_status(self):
        """The helper's own state, asked over its socket by orvanoctl."""
        reply = subprocess.run([self.orvanoctl, 'status', '--json', '--socket', self.socket],
                               capture_output=True, text=True, timeout=10)
        return json.loads(reply.stdout)['status']['_0']

    def close(self):
        self.stop_agent()
        for process in (self.helper, self.polkit, self.daemon):
            if process:
                process.terminate()
                process.wait()
        self.helper = self.polkit = self.daemon = None
