"""The real window under Xvfb, driven through accessibility (AT-SPI), with
the real agent and a dry-run helper serving the API on a private system bus
(agent_bus). Run by run.sh inside its X server and a private session bus:
  window_test.py ORVANO HELPER AGENT ORVANOCTL FOLDER OUT
moves the limit slider, presses a mode, starts and cancels a top-up, and
checks that each reached the agent's stored settings and the helper's own
state; checks that a refusal by polkit shows the agent's sentence and puts
the slider back; looks at each page, then the window without an agent.
Screenshots of each state land in OUT as PNG files, and each must show
content, not an empty window."""

import os
import subprocess
import sys
import time

import pyatspi

import agent_bus
import make_records

ORVANO, HELPER, AGENT, ORVANOCTL, FOLDER, OUT = sys.argv[1:7]
failures = []


def check(condition, what):
    print(('ok    ' if condition else 'FAIL  ') + what, flush=True)
    if not condition:
        failures.append(what)


def wait_for(predicate, timeout=20.0):
    """The predicate's first true value within `timeout` seconds; a passing
    run waits far less, a loaded machine (AT-SPI walks the whole tree for
    each look) may need it."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception:  # the tree changes under us while pages are rebuilt
            pass
        time.sleep(0.1)
    return None


def walk(node):
    """Breadth first: a toast (near the top of the tree) is found before it times out."""
    queue = [node]
    while queue:
        node = queue.pop(0)
        if node is None:
            continue
        yield node
        queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == 'orvano':
            return app
    return None


# GTK 4.8 shows toggle buttons as push buttons, and sets no "showing" state:
# "visible" it is.
ROLES = {'toggle button': ('toggle button', 'push button')}


def find(role, name=None, contains=None, visible=True):
    app = application()
    if app is None:
        return None
    app.clear_cache()
    for node in walk(app):
        if node.getRoleName() not in ROLES.get(role, (role,)):
            continue
        if name is not None and node.name != name:
            continue
        if contains is not None and contains not in node.name:
            continue
        if visible and not node.getState().contains(pyatspi.STATE_VISIBLE):
            continue
        return node
    return None


def press(role, name):
    node = wait_for(lambda: find(role, name))
    check(node is not None, f'{role} "{name}" is there')
    if node is not None:
        node.queryAction().doAction(0)
    return node


def activate(action, *parameter):
    """Activates one of the application's actions over the session bus."""
    subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.orvano.Orvano', '--object-path',
                    '/org/orvano/Orvano', '--method', 'org.gtk.Actions.Activate', action,
                    '[' + ', '.join(parameter) + ']', '{}'], check=True, stdout=subprocess.DEVNULL)


def show_page(title):
    """Shows a page (the switcher's tabs take no AT-SPI action in GTK 4.8)."""
    activate('show-page', f'<"{title.lower()}">')
    check(wait_for(lambda: find('page tab', title).getState().contains(pyatspi.STATE_SELECTED)),
          f'the {title} page is shown')


def screenshot(name):
    time.sleep(0.8)  # let the last frame land
    path = os.path.join(OUT, name + '.png')
    subprocess.run(['/usr/bin/import', '-window', 'root', path], check=True)
    # The window's area (it sits at the top left): a page that drew nothing
    # is one flat colour there.
    spread = subprocess.run(
        ['/usr/bin/convert', path, '-crop', '800x760+10+60', '+repage', '-format',
         '%[fx:standard_deviation]', 'info:'], capture_output=True, text=True).stdout
    colours = subprocess.run(
        ['/usr/bin/convert', path, '-crop', '800x760+10+60', '+repage', '-format', '%k', 'info:'],
        capture_output=True, text=True).stdout
    check(float(spread or 0) > 0.02 and int(colours or 0) > 64,
          f'{name}.png shows content (spread {spread}, {colours} colours)')


def slider_value():
    return find('slider', 'Charge limit').queryValue().currentValue


def helper():
    return bus.helper_status()


os.makedirs(OUT, exist_ok=True)
bus = agent_bus.SystemBus(os.path.join(FOLDER, 'system'), HELPER, AGENT, ORVANOCTL)
bus.allow(agent_bus.CHANGE_SETTINGS)
bus.start_agent()
records = os.path.join(FOLDER, 'records')
make_records.write(records)
home = os.path.join(FOLDER, 'home')
os.makedirs(home, exist_ok=True)
accessibility = subprocess.Popen(['/usr/libexec/at-spi-bus-launcher', '--launch-immediately'])
env = dict(os.environ, **bus.environment(), ORVANO_STATE_DIR=records, GSK_RENDERER='cairo',
           HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'), LANG='C.UTF-8',
           GTK_A11Y='atspi', NO_AT_BRIDGE='0')
window = subprocess.Popen([ORVANO], env=env)
try:
    shown = wait_for(lambda: find('slider', 'Charge limit') or window.poll() is not None, 30)
    if window.poll() is not None:
        # Nothing below can pass: say why at once rather than after every wait.
        print(f'FAIL  the window exited with status {window.returncode} before showing', flush=True)
        sys.exit(1)
    check(shown is not None, 'the window shows the limit slider')
    check(wait_for(lambda: slider_value() == 80), 'the slider shows the stored limit, 80')
    check(wait_for(lambda: find('label', '78\u202F%')) is not None,
          'the charge shows the battery\'s 78 %')
    check(wait_for(lambda: find('label', contains='Limit in force: 80')) is not None,
          'the limit in force is 80 %')
    check(wait_for(lambda: find('label', contains='Charging to 80')) is not None,
          'the state sentence reads "Charging to 80 %" (the simulated battery is below it)')
    screenshot('battery')

    # The slider: the new limit is stored once polkit allows it, and the
    # helper holds the (simulated) battery below it.
    find('slider', 'Charge limit').queryValue().currentValue = 30
    check(wait_for(lambda: bus.settings()['limit'] == 30), 'moving the slider stored limit 30')
    check(wait_for(lambda: helper()['output']['inhibitCharging']),
          'the helper stops charging under the new limit')
    check(bus.polkit_questions() == [agent_bus.CHANGE_SETTINGS],
          'polkit was asked once, for changing the settings')
    check(wait_for(lambda: find('label', contains='Limit in force: 30')) is not None,
          'the window shows the new limit in force')

    # A mode.
    press('toggle button', 'Travel mode, 100 percent')
    check(wait_for(lambda: bus.settings()['limit'] == 100), 'Travel mode stored limit 100')
    check(wait_for(lambda: not helper()['output']['inhibitCharging']),
          'the helper charges again under 100 %')
    check(wait_for(lambda: slider_value() == 100), 'the slider follows the agent to 100')

    # A refusal: polkit says no; the agent's sentence as a toast, the slider
    # back at the value in force, nothing stored.
    bus.allow()
    find('slider', 'Charge limit').queryValue().currentValue = 42
    check(wait_for(lambda: find('label', contains='is not allowed for you')) is not None,
          'the refusal shows as a toast with the agent\'s sentence')
    check(wait_for(lambda: slider_value() == 100), 'the slider returns to the limit in force')
    check(bus.settings()['limit'] == 100, 'the refused limit was not stored')
    bus.allow(agent_bus.CHANGE_SETTINGS)

    # Top-up: start, see the progress, cancel; the helper's session follows.
    press('push button', 'Top up to 100 % now')
    check(wait_for(lambda: bus.agent_property('Session') == 'topUp'), 'the top-up started')
    check(wait_for(lambda: helper()['session']['topUp']), 'the helper runs the top-up')
    check(wait_for(lambda: find('push button', 'Cancel session')) is not None,
          'the progress and its cancel button show')
    check(wait_for(lambda: find('label', contains='Charging to 100 % for a top-up')) is not None,
          'the state says the top-up charges to 100 %')
    screenshot('battery-top-up')
    press('push button', 'Cancel session')
    check(wait_for(lambda: bus.agent_property('Session') == ''), 'the top-up was cancelled')
    check(wait_for(lambda: not helper()['session']['topUp']), 'the helper ended the top-up')

    # The record pages.
    show_page('History')
    check(wait_for(lambda: find('label', 'Charge over the last day')) is not None,
          'History shows the day chart')
    check(wait_for(lambda: find('label', contains='months until health') or
                   find('label', contains='years until health')) is not None,
          'History shows the health forecast')
    screenshot('history')
    press('toggle button', 'Show the last month')
    check(wait_for(lambda: find('label', 'Charge over the last month')) is not None,
          'History switches to the month')
    screenshot('history-month')
    show_page('Usage')
    check(wait_for(lambda: find('label', 'firefox')) is not None, 'Usage lists firefox')
    check(wait_for(lambda: find('label', '<b>spotify</b>')) is not None,
          'an application name with markup shows as plain text')
    screenshot('usage')
    show_page('Chargers')
    check(wait_for(lambda: find('label', 'USB-C PD 65W')) is not None, 'Chargers lists the adapter')
    check(wait_for(lambda: find('label', 'Slow (under 30 W)')) is not None,
          'the 20 W adapter is judged slow')
    screenshot('chargers')

    # Without the agent: it says so, the controls rest, the records stay.
    bus.stop_agent()
    show_page('Battery')
    check(wait_for(lambda: find('label', contains='agent is not running')) is not None,
          'without the agent the window says so')
    check(wait_for(lambda: find('label', contains='systemctl start orvano-agent')) is not None,
          'and what to do')
    slider = find('slider', 'Charge limit')
    check(slider is not None and not slider.getState().contains(pyatspi.STATE_SENSITIVE),
          'the slider rests without the agent')
    screenshot('no-agent')
    show_page('Chargers')
    check(wait_for(lambda: find('label', 'USB-C PD 65W')) is not None,
          'the records still show without the agent')

    # Preferences, through the application's exported action.
    activate('preferences')
    check(wait_for(lambda: find('label', 'Battery too hot')) is not None,
          'Preferences lists the alerts')
    screenshot('preferences')
finally:
    window.terminate()
    window.wait()
    accessibility.terminate()
    bus.close()

print(f'{len(failures)} failed' if failures else 'all passed')
sys.exit(1 if failures else 0)
