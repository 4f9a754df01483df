"""The window part of scripts/demo, inside a private session bus
(dbus-run-session): the built agent on a laptop emulated by umockdev (a
battery at 78 %, on its adapter) beside a dry-run helper on a private system
bus, a stand-in polkit that grants every change, a month of records, and the
window on the display. Everything lives in FOLDER; nothing of this machine's
own agent, settings or records is touched. Ends when the window is closed.
  demo-window.py ORVANO HELPER AGENT ORVANOCTL FOLDER"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'Tests', 'Window'))

import agent_bus  # noqa: E402
import make_records  # noqa: E402

ORVANO, HELPER, AGENT, ORVANOCTL, FOLDER = sys.argv[1:6]

bus = agent_bus.SystemBus(os.path.join(FOLDER, 'system'), HELPER, AGENT, ORVANOCTL)
try:
    bus.allow(agent_bus.CHANGE_SETTINGS, 'org.orvano.self-test')
    bus.start_agent()
    records = os.path.join(FOLDER, 'records')
    make_records.write(records)
    home = os.path.join(FOLDER, 'home')
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, **bus.environment(), ORVANO_STATE_DIR=records, HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, '.config'))
    print('The window is open on an emulated laptop (battery at 78 %, plugged in) with a month')
    print('of records. Every change is granted; the helper only pretends. Close it to finish.')
    print(f'Meanwhile, in another terminal: DBUS_SYSTEM_BUS_ADDRESS={bus.address} '
          f'{ORVANOCTL} status', flush=True)
    status = subprocess.call([ORVANO], env=env)
    print(f'The window closed (status {status}).')
finally:
    bus.close()
