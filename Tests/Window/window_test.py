"""The real window under Xvfb, driven through accessibility (AT-SPI) and the
X server's test extension (pointer, wheel and keys), with the real agent and a
dry-run helper serving the API on a private system bus (agent_bus). Run by
run.sh inside its X server and a private session bus:
  window_test.py ORVANO HELPER AGENT ORVANOCTL FOLDER OUT
moves the limit slider, presses a mode, starts and cancels a top-up, and
checks that each reached the agent's stored settings and the helper's own
state; checks that the wheel over the slider and the number fields scrolls
the page and changes nothing; that a rule added with orvanoctl appears with
the focus kept; the Tab walk, the accessible names and F10, Ctrl+? and
Ctrl+W; that Calibrate asks first and a removed rule can be undone; that a
screen reader asking for a window past the last, once a dialog closed, is
answered; that repeated refusals by polkit show one plain sentence and put
the slider back;
the window at 360 px; that adaptive charging's switch reaches the agent and
shows its state and "Not today"; each page; then the window without an
agent, showing the stored settings. Screenshots of each state land in OUT as PNG files (the
Battery page at 360, 820 and 1400 px, light and dark), and each must show
content, not an empty window."""

import atexit
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import time

import pyatspi
from gi.repository import Gio, GLib

import agent_bus
import make_records
import record_pages_test

ORVANO, HELPER, AGENT, ORVANOCTL, FOLDER, OUT = sys.argv[1:7]
failures = []


# What the window does not do yet, each a known gap named in the project's
# issues: reported on every run as KNOWN, not counted as a failure, and
# reported as FIXED once it holds, so the entry can go.
KNOWN_GAPS = ()


def check(condition, what):
    known = any(gap in what for gap in KNOWN_GAPS)
    if condition:
        print(('FIXED ' if known else 'ok    ') + what, flush=True)
    else:
        print(('KNOWN ' if known else 'FAIL  ') + what, flush=True)
        if not known:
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


# GTK 4.8 shows toggle buttons as push buttons and switches as check boxes,
# and sets no "showing" state: "visible" it is.
ROLES = {'toggle button': ('toggle button', 'push button'), 'switch': ('switch', 'check box')}


def fresh(look):
    """`look` over the window's tree, looked at again when AT-SPI turns away
    a node it cached before the tree changed ("The application no longer
    exists" while the window runs): a few times, then the error stands."""
    for attempt in range(5):
        try:
            return look()
        except GLib.Error:
            if attempt == 4:
                raise
            time.sleep(0.5)
    return None


def find(role, name=None, contains=None, visible=True):
    return fresh(lambda: find_once(role, name, contains, visible))


def find_once(role, name, contains, visible):
    app = application()
    if app is None:
        return None
    app.clear_cache()
    for node in walk(app):
        if role is not None and node.getRoleName() not in ROLES.get(role, (role,)):
            continue
        # GTK 4.8 names a button with a mnemonic "_Cancel Cancel", a toast's
        # button "Undo Undo".
        if name is not None and node.name not in (name, f'_{name} {name}', f'{name} {name}'):
            continue
        if contains is not None and contains not in node.name:
            continue
        if visible and not node.getState().contains(pyatspi.STATE_VISIBLE):
            continue
        return node
    return None


def describe(text):
    """What the tree holds named like `text`, for a failure's message."""
    app = application()
    app.clear_cache()
    return ', '.join(f'{node.getRoleName()} "{node.name}"' for node in walk(app)
                     if text.strip('_') in (node.name or '').replace('_', ''))


def press(role, name):
    node = wait_for(lambda: find(role, name))
    check(node is not None, f'{role} "{name}" is there' + ('' if node else
                                                           f' (found: {describe(name)})'))
    if node is not None:
        node.queryAction().doAction(0)
    return node


def activate(action, *parameter):
    """Activates one of the application's actions over the session bus."""
    subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.orvano.Orvano', '--object-path',
                    '/org/orvano/Orvano', '--method', 'org.gtk.Actions.Activate', action,
                    '[' + ', '.join(parameter) + ']', '{}'], check=True, stdout=subprocess.DEVNULL)


def ask_past_the_last_window():
    """Asks the window's accessibility root for the window after its last
    one, as a screen reader does that read the count just before a dialog
    closed; True once an answer came. (GTK 4.8 answers with the last window
    it knows, and the application crashed when that one was hidden.)"""
    session = Gio.bus_get_sync(Gio.BusType.SESSION)
    address = session.call_sync('org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus', 'GetAddress',
                                None, GLib.VariantType('(s)'), 0, 5000, None).unpack()[0]
    a11y = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    root = '/org/a11y/atspi/accessible/root'

    def call(name, path, interface, method, parameters=None):
        return a11y.call_sync(name, path, interface, method, parameters, None, 0, 5000,
                              None).unpack()

    def get(name, path, member):
        return call(name, path, 'org.freedesktop.DBus.Properties', 'Get',
                    GLib.Variant('(ss)', ('org.a11y.atspi.Accessible', member)))[0]
    try:
        for name, path in call('org.a11y.atspi.Registry', root, 'org.a11y.atspi.Accessible',
                               'GetChildren')[0]:
            if get(name, path, 'Name') == 'orvano':
                past = GLib.Variant('(i)', (get(name, path, 'ChildCount'),))
                call(name, path, 'org.a11y.atspi.Accessible', 'GetChildAtIndex', past)
                return True
    except GLib.Error as error:  # no reply: the window is gone
        print(f'      {error.message}', flush=True)
    finally:
        a11y.close_sync(None)
    return False


def show_page(title):
    """Shows a page (the switcher's tabs take no AT-SPI action in GTK 4.8)."""
    activate('show-page', f'<"{title.lower()}">')
    check(wait_for(lambda: find('page tab', title).getState().contains(pyatspi.STATE_SELECTED)),
          f'the {title} page is shown')


def screenshot(name):
    time.sleep(0.8)  # let the last frame land
    path = os.path.join(OUT, name + '.png')
    subprocess.run(['/usr/bin/import', '-window', 'root', path], check=True)
    window = main_window()
    middle = '340x600+10+60'
    if window:  # keep the window alone (it sits at the top left)
        subprocess.run(['/usr/bin/convert', path, '-crop', f'{window[1]}x{window[2]}+0+0',
                        '+repage', path], check=True)
        # The pages' content is centred in a wide window: look there.
        middle = f'340x600+{max(0, (window[1] - 340) // 2)}+60'

    # The window's area (it sits at the top left): a page that drew nothing
    # is one flat colour there.
    spread = subprocess.run(
        ['/usr/bin/convert', path, '-crop', middle, '+repage', '-format',
         '%[fx:standard_deviation]', 'info:'], capture_output=True, text=True).stdout
    colours = subprocess.run(
        ['/usr/bin/convert', path, '-crop', middle, '+repage', '-format', '%k', 'info:'],
        capture_output=True, text=True).stdout
    check(float(spread or 0) > 0.02 and int(colours or 0) > 64,
          f'{name}.png shows content (spread {spread}, {colours} colours)')


def slider_value():
    return find('slider', 'Charge limit').queryValue().currentValue


def helper():
    return bus.helper_status()


# ---- The X server: the window's size, the pointer, the wheel and keys ------

X11 = ctypes.cdll.LoadLibrary('libX11.so.6')
XTEST = ctypes.cdll.LoadLibrary('libXtst.so.6')
X11.XOpenDisplay.restype = ctypes.c_void_p
X11.XOpenDisplay.argtypes = [ctypes.c_char_p]
X11.XMoveResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint]
X11.XFlush.argtypes = [ctypes.c_void_p]
X11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X11.XKeysymToKeycode.restype = ctypes.c_ubyte
XTEST.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_ulong]
XTEST.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
XTEST.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
DISPLAY = X11.XOpenDisplay(None)
# A window listed by xwininfo may be gone by the time it is moved (a short-
# lived surface of the window's own); Xlib's default handler would end the
# test for it. Errors are ignored: every step checks what it sees after.
X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
    lambda display, event: 0)
X11.XSetErrorHandler(X_ERROR_HANDLER)


def main_window():
    """The main window's X id, width and height (xwininfo names it by title)."""
    tree = subprocess.run(['xwininfo', '-root', '-children'], capture_output=True,
                          text=True).stdout
    for line in tree.splitlines():
        match = re.match(r'\s*(0x[0-9a-f]+) "Orvano": .*?(\d+)x(\d+)\+', line)
        if match:
            return int(match.group(1), 16), int(match.group(2)), int(match.group(3))
    return None


def resize(width, height):
    """Sizes the main window as a window manager would; the size it took."""
    for _ in range(3):
        window = wait_for(main_window)
        X11.XMoveResizeWindow(DISPLAY, window[0], 0, 0, width, height)
        X11.XFlush(DISPLAY)
        if wait_for(lambda: (main_window() or (0,))[1:] == (width, height), 10):
            break
    time.sleep(0.5)  # let the new layout land before anything is measured
    return main_window()[1:]


def extents(node):
    # GTK gives window coordinates only; the window sits at the screen's top left.
    box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return box.x, box.y, box.width, box.height


def point_at(node):
    """Moves the pointer over the middle of `node` (the window sits at the
    top left with no frame, so its coordinates are the screen's); without a
    window manager the keyboard goes where the pointer is."""
    x, y, w, h = extents(node)
    XTEST.XTestFakeMotionEvent(DISPLAY, -1, x + w // 2, y + h // 2, 0)
    X11.XFlush(DISPLAY)
    return x + w // 2, y + h // 2


def wheel(node, notches=3, up=False):
    """Turns the wheel down (button 5) or up (button 4) over the middle of `node`."""
    point_at(node)
    for _ in range(notches):
        XTEST.XTestFakeButtonEvent(DISPLAY, 4 if up else 5, True, 0)
        XTEST.XTestFakeButtonEvent(DISPLAY, 4 if up else 5, False, 0)
    X11.XFlush(DISPLAY)


def scroll_page(up=False):
    """Three wheel notches at the page's left, where the wheel scrolls the
    page whatever is under it."""
    XTEST.XTestFakeMotionEvent(DISPLAY, -1, 40, 300, 0)
    for _ in range(3):
        XTEST.XTestFakeButtonEvent(DISPLAY, 4 if up else 5, True, 0)
        XTEST.XTestFakeButtonEvent(DISPLAY, 4 if up else 5, False, 0)
    X11.XFlush(DISPLAY)
    time.sleep(0.3)


KEYSYMS = {'Tab': 0xff09, 'Escape': 0xff1b, 'F10': 0xffc7, 'Control_L': 0xffe3,
           'Shift_L': 0xffe1, 'w': 0x77, 'slash': 0x2f}


def keys(*names):
    """Presses keys together: each held down in order, then let go."""
    codes = [X11.XKeysymToKeycode(DISPLAY, KEYSYMS[name]) for name in names]
    for code in codes:
        XTEST.XTestFakeKeyEvent(DISPLAY, code, True, 0)
    for code in reversed(codes):
        XTEST.XTestFakeKeyEvent(DISPLAY, code, False, 0)
    X11.XFlush(DISPLAY)
    time.sleep(0.2)  # keys are events, not states: give GTK its turn before the next


def focused():
    return fresh(focused_once)


def focused_once():
    app = application()
    if app is None:
        return None
    app.clear_cache()
    for node in walk(app):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


# A GTK class name where a person's word belongs (GTK names an unnamed node by its type).
CLASS_NAME = re.compile(r'gtkmm__|^Gtk[A-Z]|^Adw[A-Z]')
NAMED_ROLES = ('list', 'list box', 'image', 'list item', 'combo box', 'push button',
               'toggle button', 'slider', 'spin button', 'switch', 'check box', 'menu item')


def badly_named():
    """Nodes of the Battery page a screen reader would announce by a class
    name or not at all (hidden pages count as visible in GTK 4.8: the page
    is walked alone)."""
    page = find(None, 'Battery page')
    if page is None:
        return ['no node named "Battery page"']
    bad = []
    for node in walk(page):
        if not node.getState().contains(pyatspi.STATE_VISIBLE):
            continue
        # Containers ("filler") and scroll bars are GTK's and libadwaita's
        # own; what a person reaches or reads must be named.
        if node.getRoleName() not in NAMED_ROLES + ('label',):
            continue
        if CLASS_NAME.search(node.name or '') or not node.name:
            bad.append(f'{node.getRoleName()} "{node.name}"')
    return bad


def stored_settings():
    """The stored values the wheel must leave alone ({} before anything is stored)."""
    try:
        stored = bus.settings()
    except FileNotFoundError:
        return {}
    return {key: stored.get(key) for key in ('limit', 'sailing', 'heatThreshold',
                                             'lowPowerThreshold')}


os.makedirs(OUT, exist_ok=True)
bus = agent_bus.SystemBus(os.path.join(FOLDER, 'system'), HELPER, AGENT, ORVANOCTL)
# A failure that ends the script leaves no agent, helper or bus behind.
atexit.register(bus.close)
bus.allow(agent_bus.CHANGE_SETTINGS)
bus.start_agent()
records = os.path.join(FOLDER, 'records')
make_records.write(records)
home = os.path.join(FOLDER, 'home')
os.makedirs(home, exist_ok=True)
accessibility = subprocess.Popen(['/usr/libexec/at-spi-bus-launcher', '--launch-immediately'])
atexit.register(accessibility.terminate)
env = dict(os.environ, **bus.environment(), ORVANO_STATE_DIR=records, GSK_RENDERER='cairo',
           HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'), LANG='C.UTF-8',
           GTK_A11Y='atspi', NO_AT_BRIDGE='0')


def start_window(**extra):
    """The window on the emulated laptop: it reads the battery itself. Its
    output goes to window.log, shown by run.sh when the test fails."""
    with open(os.path.join(FOLDER, 'window.log'), 'a') as log:
        return subprocess.Popen(['umockdev-run', '-d', agent_bus.LAPTOP, '--', ORVANO],
                                env=dict(env, **extra), stdout=log, stderr=log)


def diagnose(process):
    """What a failure met: the window's process, its X window, the AT-SPI desktop."""
    print(f'      the window process: {"running" if process.poll() is None else process.returncode}; '
          f'its X window: {main_window()}', flush=True)
    display = os.environ.get('DISPLAY', ':?')
    print(f'      X socket of {display}: '
          f'{os.path.exists("/tmp/.X11-unix/X" + display.lstrip(":"))}; X servers: '
          f'{subprocess.run(["pgrep", "-a", "Xvfb"], capture_output=True, text=True).stdout!r}',
          flush=True)
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        names = [desktop.getChildAtIndex(i).name for i in range(desktop.childCount)]
        print(f'      AT-SPI applications: {names}', flush=True)
    except Exception as error:  # noqa: BLE001 - a diagnosis never hides the failure
        print(f'      AT-SPI desktop unreadable: {error}', flush=True)


def stop_window(process):
    if sys.exc_info()[0] is not None:
        diagnose(process)
    if process.poll() is not None:
        # Every later failure follows from this one: say it first.
        print(f'FAIL  the window exited with status {process.returncode}', flush=True)
    process.terminate()
    process.wait()
    wait_for(lambda: application() is None, 10)


def battery_shots(scheme):
    """The Battery page at three widths (the tall window as a person would have it)."""
    show_page('Battery')
    for width in (360, 820, 1400):
        resize(width, 860)
        screenshot(f'battery-{width}-{scheme}')


window = start_window()
try:
    shown = wait_for(lambda: find('slider', 'Charge limit') or window.poll() is not None, 30)
    if window.poll() is not None:
        # Nothing below can pass: say why at once rather than after every wait.
        print(f'FAIL  the window exited with status {window.returncode} before showing', flush=True)
        sys.exit(1)
    check(shown is not None, 'the window shows the limit slider')
    check(wait_for(lambda: slider_value() == 80), 'the slider shows the stored limit, 80')
    check(wait_for(lambda: find('label', 'Charge 78\u202F%')) is not None,
          'the charge reads "Charge 78 %"')
    check(wait_for(lambda: find('label', contains='Not charging — allowed to charge to 80')) is not None,
          'the state gives the battery\'s "Not charging" beside the limit it may charge to')
    check(find('label', contains='Limit in force') is None, 'no "Limit in force" in the main view')
    screenshot('battery')

    # The keyboard starts on the slider (the pointer over the window gives
    # it the keyboard: there is no window manager).
    point_at(find('label', 'Charge 78\u202F%'))
    check(wait_for(lambda: find('slider', 'Charge limit').getState().contains(
        pyatspi.STATE_FOCUSED)), 'the first focus is on the limit slider')

    # The wheel scrolls the page and changes nothing: over the slider and
    # over each number field.
    before = stored_settings()
    questions = len(bus.polkit_questions())
    for role, name in (('slider', 'Charge limit'), ('spin button', 'Pause charging above'),
                       ('spin button', 'Let it drop by'), ('spin button', 'Power saver below')):
        node = wait_for(lambda: find(role, name))
        if node is None:
            check(False, f'{role} "{name}" is there (found: {describe(name)})')
            continue
        value = node.queryValue().currentValue
        # Bring it into the window first: turn the wheel over the charge figure
        # (or what is at the same place once the page moved) until it shows.
        for _ in range(10):
            # xwininfo can miss the window while another is being made or
            # gone: asked again until it answers.
            height = (wait_for(main_window) or (0, 0, 0))[2]
            if extents(node)[1] + extents(node)[3] < height - 80:
                break
            XTEST.XTestFakeMotionEvent(DISPLAY, -1, 40, 300, 0)
            XTEST.XTestFakeButtonEvent(DISPLAY, 5, True, 0)
            XTEST.XTestFakeButtonEvent(DISPLAY, 5, False, 0)
            X11.XFlush(DISPLAY)
            time.sleep(0.3)
        # The slider sits at the page's top: the wheel goes down there; the
        # fields were brought up from below, so there is room to go back up.
        top = extents(node)[1]
        up = role != 'slider'
        wheel(node, 3, up)
        check(wait_for(lambda: extents(node)[1] > top if up else extents(node)[1] < top),
              f'three wheel notches over {role} "{name}" scroll the page')
        check(node.queryValue().currentValue == value, f'and leave its value at {value}')
    time.sleep(1.5)  # longer than a change takes to settle and be sent
    check(stored_settings() == before and len(bus.polkit_questions()) == questions,
          'no wheel notch changed a stored setting')

    # The slider: the new limit is stored once polkit allows it, and the
    # helper holds the (simulated) battery below it.
    find('slider', 'Charge limit').queryValue().currentValue = 30
    check(wait_for(lambda: bus.settings()['limit'] == 30), 'moving the slider stored limit 30')
    check(wait_for(lambda: helper()['output']['inhibitCharging']),
          'the helper stops charging under the new limit')
    check(bus.polkit_questions()[questions:] == [agent_bus.CHANGE_SETTINGS],
          'polkit was asked once, for changing the settings')
    check(wait_for(lambda: find('label', contains='held at 30')) is not None,
          'the window shows the battery held at the new limit')

    # A mode.
    press('toggle button', 'Travel mode, 100 percent')
    check(wait_for(lambda: bus.settings()['limit'] == 100), 'Travel mode stored limit 100')
    check(wait_for(lambda: not helper()['output']['inhibitCharging']),
          'the helper charges again under 100 %')
    check(wait_for(lambda: slider_value() == 100), 'the slider follows the agent to 100')

    # Refusals: polkit says no; one plain sentence however many were refused,
    # the slider back at the value in force, nothing stored.
    bus.allow()
    refusal = 'Your account may not change charging on this computer. Ask an administrator.'
    for limit in (42, 44):
        find('slider', 'Charge limit').queryValue().currentValue = limit
        check(wait_for(lambda: find('label', refusal)) is not None,
              f'refusing {limit} shows the plain sentence')
        if limit == 42:
            # Looked for while the message shows: it goes after ten seconds,
            # which two refusals on a loaded machine can outlast.
            check(wait_for(lambda: find('push button', 'Details')) is not None,
                  f'the technical reason waits behind "Details" (found: {describe("Details")})')
        check(wait_for(lambda: slider_value() == 100), 'the slider returns to the limit in force')
    check(sum(1 for node in walk(application()) if node.name == refusal) <= 1,
          'two refusals show one message')
    check(bus.settings()['limit'] == 100, 'the refused limits were not stored')
    bus.allow(agent_bus.CHANGE_SETTINGS)

    # A rule added by another program appears within 2 s; the focus stays.
    point_at(find('label', contains='Charge 100') or find('slider', 'Charge limit'))
    focus = focused()
    subprocess.run([ORVANOCTL, 'schedule', 'add', '--at', '08:30', '--days', 'daily', '--mode',
                    'desk'], env=dict(os.environ, **bus.environment()), check=True,
                   stdout=subprocess.DEVNULL, timeout=30)
    check(wait_for(lambda: find(None, contains='08:30'), 2) is not None,
          'a rule added with orvanoctl appears within 2 s')
    check(focus is not None and focused() == focus,
          f'the focus stays where it was ({focus.name if focus else "nowhere"})')

    # Removing a rule offers "Undo", which puts it back.
    press('push button', 'Remove schedule 08:30 · Every day')
    check(wait_for(lambda: find(None, contains='08:30') is None),
          'the remove button removed the rule')
    press('push button', 'Undo')
    check(wait_for(lambda: find(None, contains='08:30')) is not None,
          'Undo put the rule back')
    def stored_rules():
        with open(os.path.join(bus.state, 'schedules.json')) as f:
            return json.dumps(json.load(f)).count('"hour"')
    check(wait_for(lambda: stored_rules() == 1), 'the agent keeps it again')

    # Calibrate asks first, with the steps and how long they take.
    press('push button', 'Calibrate')
    check(wait_for(lambda: find('label', 'Calibrate the battery?')) is not None,
          'Calibrate asks before it starts')
    check(find('label', contains='4. Charges back to full') is not None and
          find('label', contains='hours') is not None, 'listing the steps and an estimate')
    press('push button', 'Cancel')
    check(wait_for(lambda: find('label', 'Calibrate the battery?') is None), 'Cancel closes it')
    check(ask_past_the_last_window() and window.poll() is None,
          'a screen reader asking for the window after the last one is answered')
    check(bus.agent_property('Session') == '', 'and starts nothing')

    # Top-up: start, see the progress, cancel; the helper's session follows.
    press('push button', 'Top up to 100 % now')
    check(wait_for(lambda: bus.agent_property('Session') == 'topUp'), 'the top-up started')
    check(wait_for(lambda: helper()['session']['topUp']), 'the helper runs the top-up')
    check(wait_for(lambda: find('push button', 'Cancel session')) is not None,
          'the progress and its cancel button show')
    check(wait_for(lambda: find('label', contains='Charging to 100\u202f% for a top-up')) is not None,
          'the state says the top-up charges to 100 %')
    screenshot('battery-top-up')
    press('push button', 'Cancel session')
    check(wait_for(lambda: bus.agent_property('Session') == ''), 'the top-up was cancelled')
    check(wait_for(lambda: not helper()['session']['topUp']), 'the helper ended the top-up')

    # The keyboard: names, the Tab walk, F10, Ctrl+? and Ctrl+W.
    bad = badly_named()
    check(not bad, 'every list, image, row and control has a name, none a class name: ' +
          ', '.join(bad[:8]))
    point_at(find('slider', 'Charge limit'))
    stops = []
    for _ in range(30):
        keys('Tab')
        node = focused()
        stops.append((node.getRoleName(), node.name) if node else ('', ''))
    print('      Tab walk: ' + ' → '.join(f'{role} "{name}"' for role, name in stops), flush=True)
    check(all(name and not CLASS_NAME.search(name) for _, name in stops),
          'every Tab stop has a name')
    check(('push button', 'Top up to 100 % now') in stops, 'the Tab walk reaches Top up')
    check(not [stop for stop in stops if stop[0] == 'list item' and stop[1] not in
               ('New schedule', 'Details', 'Days', 'Action')],
          'rows with a control take no Tab stop of their own')
    keys('F10')
    check(wait_for(lambda: find('menu item', contains='Preferences'), 5) is not None,
          'F10 opens the main menu')
    keys('Escape')
    keys('Control_L', 'Shift_L', 'slash')
    check(wait_for(lambda: find('label', 'Lower or raise the limit by one point'), 5) is not None,
          'Ctrl+? opens the shortcuts window')
    keys('Control_L', 'w')
    check(wait_for(lambda: find('label', 'Lower or raise the limit by one point') is None, 5),
          'Ctrl+W closes it')
    check(ask_past_the_last_window() and window.poll() is None,
          'and a screen reader asking for the window after the last one is answered')

    # Narrow: the switcher moves to a bar at the bottom; nothing is wider
    # than the window.
    size = resize(360, 700)
    check(size == (360, 700), f'the window takes 360 × 700 px ({size[0]} × {size[1]})')
    tab = wait_for(lambda: find('page tab', 'History'))
    check(tab is not None and extents(tab)[1] > 560, 'at 360 px the pages switch from a bottom bar')
    wide = [f'{node.getRoleName()} "{node.name}"' for node in walk(application())
            if node.getState().contains(pyatspi.STATE_VISIBLE) and node.getRoleName() in
            ('label', 'push button', 'toggle button', 'slider', 'spin button', 'switch')
            and extents(node)[0] + extents(node)[2] > 362]
    check(not wide, 'nothing reaches past 360 px: ' + ', '.join(wide[:6]))
    screenshot('battery-narrow')
    battery_shots('light')

    # Adaptive charging, at 360 px: the switch reaches the agent, the state
    # shows (the agent's record is too short to have learned a routine),
    # "Not today" is there, resting while no charge is planned; then off.
    resize(360, 860)
    show_page('Battery')
    switch = wait_for(lambda: find('switch', 'Adaptive charging'))
    check(switch is not None, 'switch "Adaptive charging" is there' +
          ('' if switch else f' (found: {describe("Adaptive charging")})'))
    if switch is not None:
        switch.queryAction().doAction(0)
        check(wait_for(lambda: bus.settings().get('adaptive') is True),
              'turning the adaptive switch on stored adaptive on')
        check(wait_for(lambda: bus.agent_property('Adaptive')), 'and the agent reports it on')
        learning = wait_for(lambda: find(None, contains='Learning your routine: '))
        check(learning is not None, 'the state says it is learning the routine' +
              ('' if learning else f' (found: {describe("routine")})'))
        not_today = wait_for(lambda: find('push button', 'Not today'))
        check(not_today is not None and
              not not_today.getState().contains(pyatspi.STATE_SENSITIVE),
              '"Not today" is there, resting with nothing planned' +
              ('' if not_today else f' (found: {describe("Not today")})'))
        # Down to the group for its picture, and back up after.
        for _ in range(20):
            height = (wait_for(main_window) or (0, 0, 0))[2]
            if not_today is None or extents(not_today)[1] + extents(not_today)[3] < height - 80:
                break
            scroll_page()
        screenshot('battery-adaptive-360')
        (wait_for(lambda: find('switch', 'Adaptive charging')) or switch).queryAction().doAction(0)
        check(wait_for(lambda: bus.settings().get('adaptive') is False),
              'turning the switch off again stored adaptive off')
        check(wait_for(lambda: find(None, contains='Learning your routine') is None),
              'and the state line goes')
        for _ in range(20):
            slider = find('slider', 'Charge limit')
            if slider is None or extents(slider)[1] >= 0:
                break
            scroll_page(up=True)
    resize(820, 860)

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
    record_pages_test.shots('light')
    resize(820, 860)

    # Without the agent: it says so in a person's words, the controls rest
    # and show the stored settings, the records stay.
    subprocess.run([ORVANOCTL, 'set', '--sailing', '2', '--heat-threshold', '42'],
                   env=dict(os.environ, **bus.environment()), check=True,
                   stdout=subprocess.DEVNULL, timeout=30)
    check(wait_for(lambda: bus.settings()['sailing'] == 2), 'orvanoctl stored sailing 2')
    # The window's folder holds the settings file beside the records, as
    # /var/lib/orvano does.
    shutil.copy(os.path.join(bus.state, 'settings.json'), records)
    bus.stop_agent()
    show_page('Battery')
    check(wait_for(lambda: find('label', contains='Charge limit service is not running')) is not None,
          'without the agent the window says so')
    check(find('push button', 'Start') is not None, 'and offers to start it')
    check(find('label', contains='agent') is None, 'without naming the agent')
    slider = find('slider', 'Charge limit')
    check(slider is not None and not slider.getState().contains(pyatspi.STATE_SENSITIVE),
          'the slider rests without the agent')
    check(wait_for(lambda: find('spin button', 'Let it drop by').queryValue().currentValue == 2),
          'the greyed controls show the stored sailing band, 2')
    screenshot('no-agent')
    show_page('Chargers')
    check(wait_for(lambda: find('label', 'USB-C PD 65W')) is not None,
          'the records still show without the agent')

    # Preferences, through the application's exported action; Ctrl+W closes it.
    activate('preferences')
    check(wait_for(lambda: find('label', 'Battery too hot')) is not None,
          'Preferences lists the alerts')
    screenshot('preferences')
    point_at(find('label', 'Battery too hot'))
    keys('Control_L', 'w')
    check(wait_for(lambda: find('label', 'Battery too hot') is None, 5),
          'Ctrl+W closes Preferences')
finally:
    stop_window(window)

# The same page in the dark style.
window = start_window(ADW_DEBUG_COLOR_SCHEME='prefer-dark')
try:
    wait_for(lambda: find('slider', 'Charge limit'), 30)
    battery_shots('dark')
    record_pages_test.shots('dark')
finally:
    stop_window(window)
    accessibility.terminate()
    bus.close()

print(f'{len(failures)} failed' if failures else 'all passed')
sys.exit(1 if failures else 0)
