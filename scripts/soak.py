#!/usr/bin/python3
"""A soak of the real desktop program: random actions from a seed in a virtual X server.

The program (built with AddressSanitizer and UBSan for this) is driven through Xvfb with xdotool
and the X protocol, as a user would: clicks of all three buttons on the picture, wheel notches,
the arrow and zoom keys, Back, Forward and Home, Options with random valid and invalid values,
Deep Zoom switched on and off, locations copied and pasted (random, deep and hostile ones),
resizes, Info, and Save Bitmap cancelled in its dialog or during its export.

After every action the window must answer: a _NET_WM_PING is answered and the caption stays the
same for a moment, all within --settle seconds; a message box that an action opened (a refused
value or location) is read and closed. At the end the window is closed as a window manager
closes it, and the program must end with code 0 and no sanitizer report, its resident memory at
the end no more than --rss-growth MB above what it was after the warm-up.

Usage: scripts/soak.py --binary build-asan/fravelo [--seed N] [--actions N | --minutes M]
The last line is 'soak passed: ...' or 'soak FAILED: ...'; the exit code says the same.
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, protocol

# Fields of the Options window: (x, y) inside it to click.
OPTION_FIELDS = {
    "centre x": (24 + 80, 40 + 10),
    "centre y": (24 + 80, 96 + 10),
    "width": (24 + 80, 152 + 10),
    "height": (24 + 80, 208 + 10),
    "shift": (24 + 60, 272 + 10),
    "iterations": (24 + 60, 440 + 10),
    "limit": (24 + 60, 488 + 10),
}
OPTIONS_CANCEL = (272 + 37, 48 + 12)
OPTIONS_CLOSE = (272 + 37, 104 + 12)
OPTIONS_PROPORTIONS = [(24 + 8 + 30, 312 + 20 + 26 * i + 11) for i in range(3)]
SAVE_FIELDS = [(24 + 60, 24 + 10), (24 + 60, 80 + 10), (24 + 60, 136 + 10)]
SAVE_CANCEL = (216 + 37, 32 + 12)
SAVE_OK = (216 + 37, 88 + 12)
BREAK_CANCEL = (176 + 53, 120 + 28)
INFO_CLOSE = (16 + 68, 136 + 25)

LOCATION_KEYS = ["center-x", "center-y", "width-x", "height-y", "iterations", "limit", "shift"]
SANITIZER_REPORT = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|"
                              r"SUMMARY: (Address|Undefined|Leak)Sanitizer")


class Failure(Exception):
    pass


class Program:
    """Xvfb, the program in it, and the means to drive and watch it."""

    def __init__(self, binary, workdir):
        self.binary = binary
        self.workdir = workdir
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_fd)
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip())
        self.env.pop("QT_QPA_PLATFORM", None)
        runtime = os.path.join(workdir, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime
        # A small quarantine, so that resident memory shows what the program holds. No strict
        # string checks: libxkbcommon-x11 hands strndup a name without a zero byte at the start
        # of every X11 program, which they report although strndup stops at its length.
        self.env["ASAN_OPTIONS"] = ":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS", ""), "quarantine_size_mb=16",
                          "strict_string_checks=0"]))
        self.x = display.Display(self.env["DISPLAY"])
        self.root = self.x.screen().root
        # Answers to _NET_WM_PING come to the root window.
        self.root.change_attributes(event_mask=X.StructureNotifyMask)
        self.ping_atom = self.x.intern_atom("_NET_WM_PING")
        self.protocols_atom = self.x.intern_atom("WM_PROTOCOLS")
        self.delete_atom = self.x.intern_atom("WM_DELETE_WINDOW")
        self.ping_serial = 1000
        self.app = None
        self.stderr_path = os.path.join(workdir, "program-stderr.txt")
        self.clipboard = None

    def close(self):
        if self.app and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        if self.clipboard and self.clipboard.poll() is None:
            self.clipboard.kill()
            self.clipboard.wait()
        self.x.close()
        self.xvfb.terminate()
        self.xvfb.wait()

    def start(self):
        self.stderr = open(self.stderr_path, "wb")
        self.app = subprocess.Popen([self.binary], env=self.env, cwd=self.workdir,
                                    stdout=subprocess.DEVNULL, stderr=self.stderr)

    def alive(self):
        if self.app.poll() is not None:
            raise Failure(f"the program ended with code {self.app.returncode}")

    def xdo(self, *args, check=True):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env, timeout=60,
                                capture_output=True, text=True)
        if check and result.returncode != 0:
            raise Failure(f"xdotool {' '.join(map(str, args))[:200]}: {result.stderr.strip()}")
        return result.stdout.strip()

    def visible(self, name_regex):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name_regex],
                                env=self.env, capture_output=True, text=True, timeout=60)
        return result.stdout.split()

    def find(self, name_regex, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.alive()
            ids = self.visible(name_regex)
            if ids:
                return ids[0]
            time.sleep(0.05)
        raise Failure(f"no window titled /{name_regex}/ within {timeout} s")

    def title(self, wid):
        return self.xdo("getwindowname", wid, check=False)

    def geometry(self, wid):
        g = self.x.create_resource_object("window", int(wid)).get_geometry()
        return g.width, g.height

    def ping(self, wid, timeout):
        """Sends _NET_WM_PING and waits for the answer; the time it took, in seconds."""
        self.ping_serial += 1
        serial = self.ping_serial
        window = self.x.create_resource_object("window", int(wid))
        event = protocol.event.ClientMessage(
            window=window, client_type=self.protocols_atom,
            data=(32, [self.ping_atom, serial, int(wid), 0, 0]))
        start = time.time()
        window.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()
        while time.time() - start < timeout:
            while self.x.pending_events():
                answer = self.x.next_event()
                if (answer.type == X.ClientMessage and answer.client_type == self.protocols_atom
                        and answer.data[1][0] == self.ping_atom and answer.data[1][1] == serial):
                    return time.time() - start
            self.alive()
            time.sleep(0.005)
        raise Failure(f"the window did not answer a ping within {timeout} s")

    def send_close(self, wid):
        window = self.x.create_resource_object("window", int(wid))
        event = protocol.event.ClientMessage(window=window, client_type=self.protocols_atom,
                                             data=(32, [self.delete_atom, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()

    def set_clipboard(self, data):
        """Owns the clipboard with these bytes (xclip serves them until another owner comes)."""
        if self.clipboard and self.clipboard.poll() is None:
            self.clipboard.kill()
            self.clipboard.wait()
        self.clipboard = subprocess.Popen(
            ["xclip", "-selection", "clipboard", "-quiet", "-i"], env=self.env,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.clipboard.stdin.write(data)
        self.clipboard.stdin.close()
        time.sleep(0.1)

    def screenshot(self, path):
        """The whole screen as a PNG picture, when Pillow is there."""
        try:
            from PIL import Image
        except ImportError:
            return
        g = self.root.get_geometry()
        raw = self.root.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
        Image.frombytes("RGB", (g.width, g.height), raw.data, "raw", "BGRX").save(path)

    def rss_kb(self, field="VmRSS"):
        with open(f"/proc/{self.app.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0


class Soak:
    def __init__(self, program, rng, settle_bound, log):
        self.p = program
        self.rng = rng
        self.settle_bound = settle_bound
        self.log = log
        self.main = None
        self.counts = {}
        self.message_boxes = 0
        self.longest_settle = 0.0
        self.detail = ""  # what the last action typed or pasted, for a failure's report

    # -- helpers ---------------------------------------------------------------------------

    def focus(self, wid):
        self.p.xdo("windowfocus", "--sync", wid)

    def click(self, wid, x, y, button=1):
        self.p.xdo("mousemove", "--sync", "--window", wid, x, y)
        self.p.xdo("click", button)

    def keys(self, wid, *keys):
        self.focus(wid)
        self.p.xdo("key", "--clearmodifiers", *keys)

    def type_into(self, wid, x, y, text):
        self.click(wid, x, y)
        self.focus(wid)
        self.p.xdo("key", "ctrl+a")
        if text:
            self.p.xdo("type", "--delay", 2, "--", text)
        else:
            self.p.xdo("key", "BackSpace")

    def picture_point(self):
        width, height = self.p.geometry(self.main)
        top = min(30, max(height - 1, 0))
        return self.rng.randrange(max(width, 1)), self.rng.randint(top, max(height - 1, top))

    def strays(self):
        """The program's visible windows other than the main window, with their titles."""
        found = []
        for child in self.p.root.query_tree().children:
            try:
                attributes = child.get_attributes()
                if (child.id == int(self.main) or attributes.map_state != X.IsViewable or
                        attributes.override_redirect):
                    continue
                found.append((child.id, child.get_wm_name() or ""))
            except Exception:  # noqa: BLE001 - a window that went away meanwhile
                continue
        return found

    def dismiss_message_boxes(self):
        """Closes the message boxes that an action opened (a refused value or location, the
        formula engine's reports): Enter takes their button. A progress window left by an
        export is cancelled. Returns how many there were."""
        closed = 0
        for _ in range(10):
            strays = self.strays()
            if not strays:
                return closed
            for wid, name in strays:
                if name == "Break":
                    self.click(wid, *BREAK_CANCEL)
                elif name.startswith("Wrong string"):
                    # The formula engine asks for a text that it can read.
                    self.p.xdo("windowfocus", "--sync", wid, check=False)
                    self.p.xdo("key", "ctrl+a", check=False)
                    self.p.xdo("type", "--", "1", check=False)
                    self.p.xdo("key", "Return", check=False)
                else:
                    self.p.xdo("windowfocus", "--sync", wid, check=False)
                    self.p.xdo("key", "Return", check=False)
                closed += 1
            time.sleep(0.1)
        raise Failure(f"windows that do not close: {self.strays()}")

    def settle(self):
        """The window answers: pings are answered and the caption stays the same for a moment."""
        start = time.time()
        deadline = start + self.settle_bound
        last = None
        stable_since = time.time()
        while True:
            self.p.alive()
            self.message_boxes += self.dismiss_message_boxes()
            left = deadline - time.time()
            if left <= 0:
                raise Failure(f"the caption did not settle within {self.settle_bound} s: {last!r}")
            self.p.ping(self.main, left)
            title = self.p.title(self.main)
            if title != last:
                last = title
                stable_since = time.time()
            elif time.time() - stable_since >= 0.2:
                elapsed = time.time() - start
                self.longest_settle = max(self.longest_settle, elapsed)
                return title
            time.sleep(0.05)

    # -- random values ---------------------------------------------------------------------

    def digits(self, n):
        return "".join(self.rng.choice("0123456789") for _ in range(n))

    def real_value(self, kind):
        r = self.rng
        valid = {
            "centre": lambda: f"{r.uniform(-2, 1):.{r.randint(1, 20)}f}",
            "deep centre": lambda: ("-" if r.random() < 0.5 else "") + "0." + self.digits(
                r.randint(20, 50)),
            "width": lambda: f"{10 ** r.uniform(-40, 1):.3g}",
            "formula": lambda: r.choice(["4/2^20", "SQRT(2)/3", "1/3", "2^-60", "3*0.75"]),
        }
        invalid = ["(1", "1/0", "abc", "1E5000", "", "-", "2#3", "--1", "1e-5000", ".", "nan",
                   "9" * 40 + "E4990", "SQRT(-1)"]
        if r.random() < 0.25:
            return r.choice(invalid)
        return valid[kind]()

    def location_text(self):
        """A location to paste: ordinary, deep with many digits, or hostile."""
        r = self.rng
        choice = r.random()
        if choice < 0.25:
            values = [f"{r.uniform(-2, 1):.21g}", f"{r.uniform(-1.2, 1.2):.21g}",
                      f"{10 ** r.uniform(-15, 0.6):.21g}", f"{10 ** r.uniform(-15, 0.6):.21g}",
                      str(r.randint(1, 1500)), "1e20", str(r.randint(-100, 100))]
        elif choice < 0.5:
            width = f"{10 ** r.uniform(-300, -17):.6g}"
            values = ["-0.74364388703715" + self.digits(r.randint(20, 3000)),
                      "0.13182590420533" + self.digits(r.randint(20, 3000)), width, width,
                      str(r.randint(50, 600)), "1e20", str(r.randint(0, 47))]
        else:
            return self.hostile_location()
        return ("[Fravelo location]\n" +
                "".join(f"{k} = {v}\n" for k, v in zip(LOCATION_KEYS, values))).encode()

    def hostile_location(self):
        r = self.rng
        good = ["-0.3", "0", "4", "3", "200", "1e20", "0"]
        kind = r.randrange(9)
        values = list(good)
        if kind == 0:
            return bytes(r.randrange(256) for _ in range(r.randint(1, 400)))
        if kind == 1:
            values[0] = "1." + "1" * 200000  # beyond the reader's limit
        elif kind == 2:
            values[r.randrange(7)] = r.choice(["nan", "inf", "-inf", "1e99999", "0x10", "1,5",
                                               "2^3", "", "1e-99999", "99999999999"])
        elif kind == 3:
            return b"[Fravelo location]\ncenter-x = 1\ncenter-x = 2\n"
        elif kind == 4:
            return b"\xef\xbb\xbf[Fravelo location]\r\n" + b"".join(
                f"{k}={v}\r\n".encode() for k, v in zip(LOCATION_KEYS, good))
        elif kind == 5:
            values[2] = values[3] = "1e-4940"
            values[0] = "1e4931"
        elif kind == 6:
            # Not 2147483647: a cap that high holds the window for minutes on each row of an
            # interior view (the stop of long drawings is the window's business, not the soak's).
            values[4] = str(r.choice([0, -1, -2147483648]))
        elif kind == 7:
            return ("[Fravelo location]\n" + "".join(
                f"{k} = {v}\n" for k, v in zip(LOCATION_KEYS[:-1], good))).encode()
        else:
            values[2] = values[3] = "0"
        return ("[Fravelo location]\n" +
                "".join(f"{k} = {v}\n" for k, v in zip(LOCATION_KEYS, values))).encode()

    # -- actions ---------------------------------------------------------------------------

    def act_click(self):
        x, y = self.picture_point()
        self.click(self.main, x, y, self.rng.choice([1, 1, 1, 2, 3, 3]))

    def act_wheel(self):
        x, y = self.picture_point()
        self.p.xdo("mousemove", "--sync", "--window", self.main, x, y)
        self.p.xdo("click", "--repeat", self.rng.randint(1, 3), self.rng.choice([4, 5]))

    def act_key(self):
        self.keys(self.main, self.rng.choice(["Left", "Right", "Up", "Down", "plus", "minus",
                                              "equal", "KP_Add", "KP_Subtract"]))

    def act_history(self):
        self.keys(self.main, self.rng.choice(["alt+Left", "alt+Left", "alt+Right", "alt+Home"]))

    def open_dialog(self, keys, title):
        """Opens a dialog by its keys; a menu left open by a key that came too early is closed
        and the keys are given once more."""
        for attempt in range(3):
            self.keys(self.main, *keys)
            try:
                return self.p.find(f"^{title}$", 10 if attempt < 2 else 30)
            except Failure:
                self.keys(self.main, "Escape", "Escape")
        raise Failure(f"the {title} window did not open")

    def act_options(self):
        options = self.open_dialog(["alt+o"], "Options")
        r = self.rng
        for name in r.sample(list(OPTION_FIELDS), r.randint(0, 3)):
            if name.startswith("centre"):
                value = self.real_value("deep centre" if r.random() < 0.3 else "centre")
            elif name in ("width", "height"):
                value = self.real_value(r.choice(["width", "formula"]))
            elif name == "iterations":
                value = r.choice([str(r.randint(1, 2000)), "2^10", "0", "-5", "1e3", "x"])
            elif name == "shift":
                value = r.choice([str(r.randint(-200, 200)), "99999999999", "1/0", ""])
            else:
                value = r.choice(["4", "1e20", "2^10", "1E5000", "0", "-1"])
            self.detail += f"{name} = {value!r}; "
            self.type_into(options, *OPTION_FIELDS[name], value)
        if r.random() < 0.1:
            self.click(options, *r.choice(OPTIONS_PROPORTIONS))
        self.click(options, *(OPTIONS_CLOSE if r.random() < 0.8 else OPTIONS_CANCEL))

    def act_deep_zoom(self):
        self.keys(self.main, "alt+n")
        time.sleep(0.2)
        self.p.xdo("key", "d")

    def act_paste(self):
        if self.rng.random() < 0.2:
            self.keys(self.main, "ctrl+c")  # the program's own location, pasted back
            time.sleep(0.1)
        else:
            text = self.location_text()
            self.detail = f"pasted {len(text)} bytes: {text[:300]!r}"
            self.p.set_clipboard(text)
        self.keys(self.main, "ctrl+v")

    def act_resize(self):
        # Wide enough for the whole menu bar, whose keys the other actions use.
        self.p.xdo("windowsize", self.main, self.rng.randint(320, 1000),
                   self.rng.randint(60, 800))

    def act_save_bitmap(self):
        dialog = self.open_dialog(["alt+f", "s"], "Save Bitmap")
        if self.rng.random() < 0.7:
            self.click(dialog, *SAVE_CANCEL)
            return
        # An export that is cancelled in its progress window keeps the rows drawn so far.
        self.type_into(dialog, *SAVE_FIELDS[0], str(self.rng.randint(200, 1600)))
        self.type_into(dialog, *SAVE_FIELDS[1], str(self.rng.randint(200, 1600)))
        self.type_into(dialog, *SAVE_FIELDS[2], os.path.join(self.p.workdir, "export.png"))
        self.click(dialog, *SAVE_OK)
        deadline = time.time() + 2
        while time.time() < deadline:
            breaks = self.p.visible("^Break$")
            if breaks:
                self.click(breaks[0], *BREAK_CANCEL)
                return
            if not self.p.visible("^Save Bitmap$"):
                time.sleep(0.05)
        # A small export may end before its progress window could be clicked.

    def act_info(self):
        info = self.open_dialog(["alt+i"], "Info")
        self.click(info, *INFO_CLOSE)

    ACTIONS = [
        ("click", 30), ("wheel", 12), ("key", 12), ("history", 10), ("options", 8),
        ("deep zoom", 4), ("paste", 10), ("resize", 6), ("save bitmap", 4), ("info", 1),
    ]

    def run(self, actions, minutes, warmup):
        self.p.start()
        self.main = self.p.find("^centrum is", 120)
        self.settle()
        names = [n for n, _ in self.ACTIONS]
        weights = [w for _, w in self.ACTIONS]
        start = time.time()
        baseline = None
        done = 0
        while (done < actions) if minutes is None else (time.time() - start < minutes * 60):
            name = self.rng.choices(names, weights)[0]
            self.detail = ""
            try:
                getattr(self, "act_" + name.replace(" ", "_"))()
                title = self.settle()
            except Failure as failure:
                self.p.screenshot(os.path.join(self.p.workdir, "failure.png"))
                raise Failure(f"action {done + 1} ({name} {self.detail}): {failure}") from None
            done += 1
            self.counts[name] = self.counts.get(name, 0) + 1
            if done == warmup:
                baseline = self.p.rss_kb()
            if done % 100 == 0:
                self.log(f"{done} actions, {time.time() - start:.0f} s, "
                         f"RSS {self.p.rss_kb() / 1024:.0f} MB, caption {title[:60]!r}")
        elapsed = time.time() - start
        final = self.p.rss_kb()
        peak = self.p.rss_kb("VmHWM")
        if baseline is None:
            baseline = final
        # Close as a window manager does; a drawing still running finishes first.
        self.p.send_close(self.main)
        try:
            code = self.p.app.wait(timeout=300)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within 300 s of its window's close") from None
        return done, elapsed, baseline, final, peak, code


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--actions", type=int, default=1000)
    parser.add_argument("--minutes", type=float, help="run for this long instead of --actions")
    parser.add_argument("--settle", type=float, default=60.0,
                        help="seconds within which the window must answer after an action")
    parser.add_argument("--rss-growth", type=float, default=64.0,
                        help="MB that resident memory may grow after the warm-up")
    parser.add_argument("--warmup", type=int, default=50, help="actions before the baseline")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix="fravelo-soak-")
    log = lambda text: print(text, flush=True)  # noqa: E731
    program = Program(os.path.abspath(args.binary), workdir)
    soak = Soak(program, random.Random(args.seed), args.settle, log)
    log(f"soak: seed {args.seed}, " +
        (f"{args.minutes} min" if args.minutes is not None else f"{args.actions} actions") +
        f", settle bound {args.settle} s, RSS growth bound {args.rss_growth} MB")
    failure = None
    try:
        done, elapsed, baseline, final, peak, code = soak.run(args.actions, args.minutes,
                                                              args.warmup)
        if code != 0:
            failure = f"the program ended with code {code}"
        elif final - baseline > args.rss_growth * 1024:
            failure = (f"resident memory grew by {(final - baseline) / 1024:.0f} MB "
                       f"(from {baseline / 1024:.0f} MB to {final / 1024:.0f} MB)")
    except Failure as error:
        failure = str(error)
    finally:
        program.close()
        program.stderr.close()
    with open(program.stderr_path, errors="replace") as err:
        report = err.read()
    if SANITIZER_REPORT.search(report):
        failure = failure or "a sanitizer report"
        print(report[-20000:], file=sys.stderr)
    if failure:
        log(f"program stderr: {program.stderr_path}; actions so far: {soak.counts}")
        log(f"soak FAILED: {failure}")
        return 1
    log(f"actions by kind: {soak.counts}; message boxes closed: {soak.message_boxes}; "
        f"longest settle: {soak.longest_settle:.1f} s")
    log(f"soak passed: {done} actions in {elapsed:.0f} s, RSS {baseline / 1024:.0f} MB after "
        f"the warm-up, {final / 1024:.0f} MB at the end, peak {peak / 1024:.0f} MB")
    if not args.keep:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
