#!/usr/bin/env python3
"""Load and fault tests against the built helper under --dry-run.

Usage: daemon_load.py HELPER CASE

Each case starts its own helper on a socket in a temporary folder, talks to it
over that socket only (nothing leaves the machine), and ends by itself: every
loop is bounded in count and every wait in time. Exit status 0 when the case
passed; failures are printed one per line.
"""

import json
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

UNREADABLE = b'{"error":{"_0":"Couldn\'t read that request."}}'
STATUS = b'{"status":{}}\n'
HEARTBEAT = b'{"heartbeat":{}}\n'
HELLO = b'{"hello":{"version":"0.3.1"}}\n'
RESTORE = b'{"restoreNormal":{}}\n'
APPLY = (b'{"apply":{"session":{"topUp":false},"settings":{"autoLowPower":true,"discharge":false,'
         b'"heatProtection":true,"heatThreshold":40.0,"limit":80,"lowPowerThreshold":20,'
         b'"magsafeLED":false,"sailing":3}}}\n')
# A limit far below the simulated battery's charge: the controller stops
# charging, so the output is not normal.
APPLY_LOW_LIMIT = APPLY.replace(b'"limit":80', b'"limit":20')

# The mixed traffic of the load cases: each request and the kind of response
# it must get. An undecodable line is part of the mix on purpose: its answer
# must come back in its place too.
MIX = [
    (STATUS, "status"),
    (HEARTBEAT, "status"),
    (HELLO, "status"),
    (APPLY, "status"),
    (RESTORE, "ok"),
    (b"not json\n", "error"),
]


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


class Helper:
    """The helper under test, started with --dry-run on a private socket."""

    def __init__(self, executable, folder):
        self.executable = executable
        self.socket_path = os.path.join(folder, "helper.sock")
        self.stderr_path = os.path.join(folder, "helper.stderr")
        self.process = None

    def start(self):
        with open(self.stderr_path, "ab") as stderr:
            self.process = subprocess.Popen(
                [self.executable, "--dry-run", "--socket", self.socket_path],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            check(self.process.poll() is None, "the helper exited at start: " + self.stderr())
            try:
                with Connection(self.socket_path, timeout=2) as probe:
                    if kind_of(probe.ask(STATUS)) == "status":
                        return self
            except OSError:
                pass
            time.sleep(0.02)
        raise Failed("the helper did not answer within 10 s")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def open_files(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def signal_and_wait(self, number, seconds=10):
        self.process.send_signal(number)
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failed("the helper did not exit within %d s of signal %d" % (seconds, number))

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)


class Connection:
    """One client connection; lines are read with a deadline."""

    def __init__(self, path, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        try:
            self.sock.connect(path)
        except OSError:
            self.sock.close()
            raise
        self.pending = b""

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def read_line(self):
        """The next line without its line feed; None at end of stream."""
        while b"\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line

    def ask(self, request):
        self.send(request)
        return self.read_line()

    def closed_without_reply(self, seconds):
        """True when the server ends the connection within `seconds` having
        sent nothing (a reset counts as an end)."""
        self.sock.settimeout(seconds)
        received = self.pending
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                received += chunk
        except socket.timeout:
            return False
        except ConnectionResetError:
            pass
        return received == b""


def kind_of(line):
    if line is None:
        return None
    try:
        value = json.loads(line)
    except ValueError:
        return "torn"
    if not isinstance(value, dict) or len(value) != 1:
        return "torn"
    return next(iter(value))


def run_threads(targets, seconds):
    """Runs each callable on a thread; returns the failures (a thread still
    running after `seconds` is one)."""
    failures = []

    def wrap(target):
        try:
            target()
        except Failed as failure:
            failures.append(str(failure))
        except OSError as error:
            failures.append("socket error: %s" % error)

    threads = [threading.Thread(target=wrap, args=(t,), daemon=True) for t in targets]
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + seconds
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))
        if thread.is_alive():
            failures.append("a client thread was still running after %d s" % seconds)
    return failures


def mixed_client(path, count, seed, window=50):
    """Sends `count` mixed requests, `window` at a time without waiting, and
    checks every answer arrives, in order."""

    def client():
        rng = random.Random(seed)
        plan = [rng.choice(MIX) for _ in range(count)]
        with Connection(path, timeout=20) as connection:
            for start in range(0, count, window):
                batch = plan[start:start + window]
                connection.send(b"".join(request for request, _ in batch))
                for offset, (request, expected) in enumerate(batch):
                    line = connection.read_line()
                    got = kind_of(line)
                    check(got == expected,
                          "client %d: request %d (%r) got %r, expected %s" %
                          (seed, start + offset, request, line, expected))
                    if expected == "error":
                        check(line == UNREADABLE, "client %d: error reply %r" % (seed, line))
            check(connection.pending == b"", "client %d: extra bytes %r" % (seed, connection.pending))

    return client


# ---- Cases --------------------------------------------------------------------


def case_four_clients(helper):
    """Four clients with 10,000 mixed requests each: every response, in order."""
    failures = run_threads([mixed_client(helper.socket_path, 10_000, seed) for seed in range(4)],
                           seconds=240)
    check(not failures, "; ".join(failures))


def served_connection(path, seconds=10):
    """A connection the helper served a status on; one it closed because
    every slot was still taken is opened again until `seconds` pass."""
    deadline = time.monotonic() + seconds
    while True:
        connection = Connection(path)
        try:
            if kind_of(connection.ask(STATUS)) == "status":
                return connection
        except (BrokenPipeError, ConnectionResetError):
            pass
        connection.close()
        check(time.monotonic() < deadline, "no slot was freed for a held connection")
        time.sleep(0.02)


def case_fifth_connection(helper):
    """With four connections held, a fifth is closed without a reply, every
    time; the four keep being served, and a freed slot is taken again."""
    held = []
    try:
        # One at a time, each served before the next: the start-up probe's
        # slot may not be released yet, and a connection the helper closes
        # for it is opened again until the slot is free.
        for _ in range(4):
            held.append(served_connection(helper.socket_path))
        for attempt in range(50):
            with Connection(helper.socket_path) as fifth:
                try:
                    fifth.send(STATUS)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # already closed: also without a reply
                check(fifth.closed_without_reply(5), "fifth connection %d got a reply" % attempt)
        for connection in held:
            check(kind_of(connection.ask(HEARTBEAT)) == "status", "a held connection stopped being served")
        held.pop().close()
        # The slot comes free once the connection thread has finished.
        deadline = time.monotonic() + 5
        while True:
            with Connection(helper.socket_path) as again:
                try:
                    if kind_of(again.ask(STATUS)) == "status":
                        break
                except (BrokenPipeError, ConnectionResetError):
                    pass
            check(time.monotonic() < deadline, "a freed slot was not taken again within 5 s")
            time.sleep(0.05)
    finally:
        for connection in held:
            connection.close()


def case_connect_close_cycles(helper):
    """2,000 connect/close cycles (some with a request answered first) leave
    the helper's open file count where it started."""
    with Connection(helper.socket_path) as warm:
        warm.ask(STATUS)
    time.sleep(0.2)
    before = helper.open_files()
    for cycle in range(2000):
        with Connection(helper.socket_path) as connection:
            if cycle % 2 == 0:
                try:
                    # Answered, or closed at once when all four slots are still
                    # being released: either way the descriptor must go.
                    connection.ask(STATUS)
                except (BrokenPipeError, ConnectionResetError):
                    pass
    deadline = time.monotonic() + 10
    while helper.open_files() != before and time.monotonic() < deadline:
        time.sleep(0.05)
    after = helper.open_files()
    check(after == before, "open files: %d before, %d after 2,000 cycles" % (before, after))
    with Connection(helper.socket_path) as connection:
        check(kind_of(connection.ask(STATUS)) == "status", "not served after the cycles")


def case_long_line(helper):
    """70 KiB without a line feed: the connection is cut off without a reply,
    and another client is served before, during and after."""
    with Connection(helper.socket_path) as other, Connection(helper.socket_path) as flood:
        check(kind_of(other.ask(STATUS)) == "status", "not served before the long line")
        try:
            flood.send(b'{"status":{"padding":"' + b"x" * (70 * 1024))
        except (BrokenPipeError, ConnectionResetError):
            pass  # cut off while still sending
        check(flood.closed_without_reply(5), "the long line was not cut off without a reply")
        check(kind_of(other.ask(STATUS)) == "status", "not served after the long line")
    with Connection(helper.socket_path) as fresh:
        check(kind_of(fresh.ask(STATUS)) == "status", "a new connection was not served")


def case_silent_client(helper):
    """A client that sends nothing is dropped after 5 s; another is served
    all along."""
    with Connection(helper.socket_path) as silent, Connection(helper.socket_path) as busy:
        connected = time.monotonic()
        answered = 0
        closed_at = None
        silent.sock.settimeout(0.2)
        while time.monotonic() - connected < 8 and closed_at is None:
            check(kind_of(busy.ask(STATUS)) == "status", "the busy client was not served")
            answered += 1
            try:
                data = silent.sock.recv(1)
                check(data == b"", "the silent client received %r" % data)
                closed_at = time.monotonic() - connected
            except socket.timeout:
                pass
        check(closed_at is not None, "the silent client was still connected after 8 s")
        check(4.8 <= closed_at <= 6.5, "the silent client was dropped after %.2f s" % closed_at)
        check(answered >= 20, "only %d requests answered meanwhile" % answered)


BAD_LINES = [
    ("garbage", b"\x00\x01garbage}{\n"),
    ("empty line", b"\n"),
    ("invalid UTF-8 in a string", b'{"hello":{"version":"\xff\xfe"}}\n'),
    ("invalid UTF-8 in a key", b'{"st\xc3atus":{}}\n'),
    ("overlong UTF-8 encoding", b'{"hello":{"version":"\xc0\xaf"}}\n'),
    ("nested arrays", b"[" * 5000 + b"]" * 5000 + b"\n"),
    ("nested objects in a request",
     b'{"status":' + b'{"a":' * 3000 + b"{}" + b"}" * 3000 + b"}\n"),
    ("number past double", b'{"apply":{"settings":{"limit":1e400},"session":{}}}\n'),
    ("integer past 64 bits",
     b'{"apply":{"settings":{"limit":123456789012345678901234567890},"session":{}}}\n'),
    ("huge negative", b'{"apply":{"settings":{"limit":-1e999},"session":{}}}\n'),
    ("two kinds", b'{"status":{},"heartbeat":{}}\n'),
    ("not an object", b'"status"\n'),
    ("truncated", b'{"status":{}\n'),
]


def case_bad_input(helper):
    """Each undecodable line gets "Couldn't read that request." and the same
    connection goes on answering."""
    failures = []
    with Connection(helper.socket_path) as connection:
        for name, line in BAD_LINES:
            reply = connection.ask(line)
            if reply != UNREADABLE:
                failures.append("%s: got %r" % (name, reply))
            if kind_of(connection.ask(STATUS)) != "status":
                failures.append("%s: the connection stopped answering" % name)
                break
    check(not failures, "; ".join(failures))


def signal_under_load(helper, number):
    """Four clients keep the helper busy; a fifth-party probe gets its status
    answered, the signal follows at once. The helper exits 0 within 10 s, the
    socket is gone, and every client ends by itself seeing only whole lines."""
    stop = threading.Event()
    counts = []

    def loader(seed):
        def run():
            rng = random.Random(seed)
            answered = 0
            with Connection(helper.socket_path, timeout=15) as connection:
                while not stop.is_set():
                    request, expected = rng.choice(MIX)
                    try:
                        line = connection.ask(request)
                    except (BrokenPipeError, ConnectionResetError):
                        break
                    if line is None:
                        break  # the helper went away between requests
                    check(kind_of(line) == expected, "loader %d: got %r" % (seed, line))
                    answered += 1
            counts.append(answered)
        return run

    loaders = [loader(seed) for seed in range(3)]
    results = []
    threads_done = threading.Event()

    def run_loaders():
        results.extend(run_threads(loaders, seconds=30))
        threads_done.set()

    threading.Thread(target=run_loaders, daemon=True).start()
    time.sleep(0.5)
    # The fourth slot is the probe: its status is answered, then the signal.
    with Connection(helper.socket_path) as probe:
        check(kind_of(probe.ask(STATUS)) == "status", "the last status before the signal went unanswered")
        status = helper.signal_and_wait(number)
    stop.set()
    check(threads_done.wait(30), "the load clients did not end")
    check(not results, "; ".join(results))
    check(status == 0, "exit status %d after signal %d" % (status, number))
    check(not os.path.exists(helper.socket_path), "the socket is still there after signal %d" % number)
    check(min(counts) > 0, "a load client got no answer before the signal: %r" % counts)


def case_signals_under_load(executable, folder):
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        helper = Helper(executable, folder).start()
        try:
            signal_under_load(helper, number)
        finally:
            helper.kill()


def output_of(line):
    return json.loads(line)["status"]["_0"]["output"]


def case_sigkill_restart(executable, folder):
    """A helper killed with SIGKILL leaves its settings on the (simulated)
    hardware and a stale socket; started again, its first status shows the
    hardware handed back to normal."""
    helper = Helper(executable, folder).start()
    try:
        with Connection(helper.socket_path) as connection:
            reply = connection.ask(APPLY_LOW_LIMIT)
            check(kind_of(reply) == "status", "apply got %r" % reply)
            normal = {"inhibitCharging": False, "adapterOff": False, "heatPaused": False,
                      "preventIdleSleep": False}
            applied = output_of(reply)
            check(any(applied.get(key) != value for key, value in normal.items()),
                  "the low limit left the output at normal: %r" % applied)
        helper.process.kill()
        helper.process.wait(timeout=10)
        check(os.path.exists(helper.socket_path), "SIGKILL removed the socket (it cannot)")
    finally:
        helper.kill()
    again = Helper(executable, folder).start()
    try:
        with Connection(again.socket_path) as connection:
            reply = connection.ask(STATUS)
            output = output_of(reply)
            for key, value in normal.items():
                check(output.get(key) == value, "after restart %s is %r: %s" % (key, output.get(key), reply))
            check(output.get("led") == "system", "after restart led is %r" % output.get("led"))
        check(again.signal_and_wait(signal.SIGTERM) == 0, "the restarted helper did not exit 0")
    finally:
        again.kill()


CASES = {
    "FourClients": case_four_clients,
    "FifthConnection": case_fifth_connection,
    "ConnectCloseCycles": case_connect_close_cycles,
    "LongLine": case_long_line,
    "SilentClient": case_silent_client,
    "BadInput": case_bad_input,
}
WHOLE_LIFE_CASES = {
    "SignalsUnderLoad": case_signals_under_load,
    "SigkillRestart": case_sigkill_restart,
}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in {**CASES, **WHOLE_LIFE_CASES}:
        sys.stderr.write("usage: daemon_load.py HELPER CASE (one of %s)\n" %
                         ", ".join([*CASES, *WHOLE_LIFE_CASES]))
        return 2
    executable, name = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="orvano-load-") as folder:
        started = time.monotonic()
        try:
            if name in CASES:
                helper = Helper(executable, folder).start()
                try:
                    CASES[name](helper)
                    status = helper.signal_and_wait(signal.SIGTERM)
                    check(status == 0, "exit status %d after SIGTERM" % status)
                finally:
                    helper.kill()
            else:
                WHOLE_LIFE_CASES[name](executable, folder)
        except Failed as failure:
            print("FAIL %s: %s" % (name, failure))
            return 1
        print("ok %s (%.1f s)" % (name, time.monotonic() - started))
        return 0


if __name__ == "__main__":
    sys.exit(main())
