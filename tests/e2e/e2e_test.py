#!/usr/bin/python3
"""End-to-end tests of the real desktop program in a real X server (Xvfb), driven by xdotool.

One program instance goes through the cases in order, as a user would; a case that fails is
reported and the next one runs. The last line is the usual 'N passed, N failed'.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import traceback

from PIL import Image
from Xlib import X, Xatom, display, protocol

DEFAULT_CAPTION = ("centrum is (-0.300000000 , 0.000000000i)   "
                   "size is (4.00E+0000  ,  3.00E+0000i)")


def palette():
    up = lambda j: 0 if j == 0 else 32 * j - 1
    down = lambda j: 255 if j == 0 else 255 - 32 * j
    colours = []
    for i in range(48):
        j = i % 8
        colours.append([(255, up(j), 0), (down(j), 255, 0), (0, 255, up(j)),
                        (0, down(j), 255), (up(j), 0, 255), (255, 0, down(j))][i // 8])
    colours.append((0, 0, 0))
    return colours


class Session:
    def __init__(self, binary, artifacts):
        self.binary = binary
        self.artifacts = artifacts
        self.tmp = tempfile.mkdtemp(prefix="fravelo-e2e-")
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
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime
        self.x = display.Display(self.env["DISPLAY"])
        self.app = None

    def close(self):
        if self.app and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        self.x.close()
        self.xvfb.terminate()
        self.xvfb.wait()

    def xdo(self, *args, timeout=60):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env, timeout=timeout,
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
        return result.stdout.strip()

    def start(self):
        self.app = subprocess.Popen([self.binary], env=self.env, cwd=self.tmp)

    def find(self, name_regex, timeout=60):
        """Waits for a visible window whose title matches and returns its id."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.app.poll() is not None:
                raise AssertionError(f"the program ended with code {self.app.returncode}")
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name_regex],
                                    env=self.env, capture_output=True, text=True)
            ids = result.stdout.split()
            if ids:
                return ids[0]
            time.sleep(0.1)
        raise AssertionError(f"no window titled /{name_regex}/ within {timeout} s")

    def gone(self, name_regex, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name_regex],
                                    env=self.env, capture_output=True, text=True)
            if not result.stdout.split():
                return
            time.sleep(0.1)
        raise AssertionError(f"window /{name_regex}/ still open after {timeout} s")

    def title(self, wid):
        return self.xdo("getwindowname", wid)

    def wait_title(self, wid, predicate, what, timeout=60):
        deadline = time.time() + timeout
        title = None
        while time.time() < deadline:
            title = self.title(wid)
            if predicate(title):
                return title
            time.sleep(0.05)
        raise AssertionError(f"title never became {what}; it reads {title!r}")

    def geometry(self, wid):
        window = self.x.create_resource_object("window", int(wid))
        g = window.get_geometry()
        return g.width, g.height

    def click(self, wid, x, y, button=1):
        self.xdo("mousemove", "--sync", "--window", wid, x, y)
        self.xdo("click", button)

    def keys(self, wid, *keys):
        self.xdo("windowfocus", "--sync", wid)
        self.xdo("key", "--clearmodifiers", *keys)

    def type_into(self, wid, x, y, text):
        """Clicks a field of a dialog at (x, y), selects everything in it and types text."""
        self.click(wid, x, y)
        self.xdo("windowfocus", "--sync", wid)
        self.xdo("key", "ctrl+a")
        self.xdo("type", "--delay", 5, "--", text)  # "--": a text may start with "-"

    def screenshot(self, wid, path):
        window = self.x.create_resource_object("window", int(wid))
        g = window.get_geometry()
        raw = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
        Image.frombytes("RGB", (g.width, g.height), raw.data, "raw", "BGRX").save(path)

    def send_close(self, wid):
        """Closes a window the way a window manager does: WM_DELETE_WINDOW."""
        window = self.x.create_resource_object("window", int(wid))
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()


def size_part(title):
    return title.split("size is ", 1)[1] if "size is " in title else None


def centre_part(title):
    return title.split("   size is", 1)[0]


def region(title):
    """The centre and extents a caption shows, as numbers."""
    match = re.fullmatch(r"centrum is \((\S+) , (\S+)i\)   size is \((\S+)  ,  (\S+)i\)", title)
    assert match, title
    return tuple(float(part) for part in match.groups())


def run(session):
    results = []
    main = {}

    def case(name):
        def wrap(fn):
            try:
                fn()
                results.append((name, None))
                print(f"PASS {name}", flush=True)
            except Exception as error:  # noqa: BLE001 - every failure is reported
                results.append((name, error))
                print(f"FAIL {name}: {error}", flush=True)
                traceback.print_exc()
            return fn
        return wrap

    @case("starts and shows the default caption")
    def _():
        session.start()
        main["id"] = session.find("^centrum is")
        assert session.title(main["id"]) == DEFAULT_CAPTION, session.title(main["id"])
        os.makedirs(session.artifacts, exist_ok=True)
        session.screenshot(main["id"], os.path.join(session.artifacts, "main-window.png"))

    def picture_point(fx, fy):
        width, height = session.geometry(main["id"])
        # The lower part of the window is always picture (the menu bar is at the top).
        return int(width * fx), int(height * (0.3 + 0.6 * fy))

    def click_picture(fx, fy, button):
        """Clicks the picture and returns the title before the click and the new one."""
        before = session.title(main["id"])
        session.click(main["id"], *picture_point(fx, fy), button=button)
        return before, session.wait_title(main["id"], lambda t: t != before, "changed")

    @case("left click zooms in on the clicked point")
    def _():
        before, title = click_picture(0.3, 0.4, button=1)
        assert size_part(title) == "(2.00E+0000  ,  1.50E+0000i)", title
        assert centre_part(title) != centre_part(before), title

    @case("right click zooms out")
    def _():
        before, title = click_picture(0.6, 0.5, button=3)
        assert size_part(title) == "(4.00E+0000  ,  3.00E+0000i)", title

    @case("middle click only recentres")
    def _():
        before, title = click_picture(0.8, 0.2, button=2)
        assert size_part(title) == size_part(before), title
        assert centre_part(title) != centre_part(before), title

    @case("Info opens and closes")
    def _():
        session.keys(main["id"], "alt+i")
        info = session.find("^Info$", timeout=20)
        session.click(info, 16 + 137 // 2, 136 + 50 // 2)  # "&Close"
        session.gone("^Info$")

    @case("Options: a formula in Width x changes the caption")
    def _():
        session.keys(main["id"], "alt+o")
        options = session.find("^Options$", timeout=20)
        session.type_into(options, 24 + 80, 152 + 10, "4/2^3")
        session.click(options, 272 + 37, 104 + 12)  # "&Close" accepts
        session.gone("^Options$")
        title = session.wait_title(main["id"], lambda t: "size is (5.00E-0001" in t,
                                   "showing the width 0.5")
        assert size_part(title) == "(5.00E-0001  ,  3.00E+0000i)", title

    @case("Save Bitmap writes the picture")
    def _():
        target = os.path.join(session.tmp, "export.bmp")
        session.keys(main["id"], "alt+f")
        session.xdo("key", "s")
        dialog = session.find("^Save Bitmap$", timeout=20)
        session.type_into(dialog, 24 + 60, 24 + 10, "64")
        session.type_into(dialog, 24 + 60, 80 + 10, "4*12")
        session.type_into(dialog, 24 + 60, 136 + 10, target)
        session.click(dialog, 216 + 37, 88 + 12)  # "&Ok"
        main["id"] = session.find("^centrum is", timeout=120)
        deadline = time.time() + 30
        while not os.path.exists(target) and time.time() < deadline:
            time.sleep(0.1)
        image = Image.open(target)
        assert image.size == (64, 48), image.size
        rgb = image.convert("RGB")
        colours = set(palette())
        for point in [(0, 0), (63, 0), (0, 47), (63, 47), (32, 24), (10, 30)]:
            assert rgb.getpixel(point) in colours, (point, rgb.getpixel(point))

    @case("a window dragged down to its menu bar stays on screen and answers clicks")
    def _():
        # A client height of 0 gives the fit a ratio of 0; a window of width 0 is unmapped.
        session.xdo("windowsize", main["id"], 723, 1)
        time.sleep(1)
        main["id"] = session.find("^centrum is", timeout=5)
        width, height = session.geometry(main["id"])
        assert width >= 1 and height >= 1, (width, height)
        session.xdo("windowsize", main["id"], 723, 600)
        session.wait_title(main["id"], lambda t: True, "readable")
        deadline = time.time() + 10
        while session.geometry(main["id"])[0] < 700 and time.time() < deadline:
            time.sleep(0.1)
        before, title = click_picture(0.5, 0.5, button=3)
        assert size_part(title) != size_part(before), title

    def home():
        """Alt+Home: back to the start-up view (a history entry unless already there)."""
        session.keys(main["id"], "alt+Home")
        session.wait_title(main["id"], lambda t: t == DEFAULT_CAPTION, "the start-up caption")

    def choose_file(title, path):
        """Answers Qt's own file chooser: the name typed into its name field, then Enter."""
        dialog = session.find(f"^{title}$", timeout=30)
        session.xdo("windowfocus", "--sync", dialog)
        session.xdo("type", "--delay", 5, "--", path)
        time.sleep(0.3)
        for _ in range(3):
            # A completion list that opened on the name takes the first Enter.
            session.xdo("key", "Return")
            try:
                session.gone(f"^{title}$", timeout=3)
                return
            except AssertionError:
                pass
        raise AssertionError(f"the {title} chooser did not close")

    @case("Back twice after two clicks returns the start caption, Forward the first click's")
    def _():
        home()
        _, first = click_picture(0.3, 0.4, button=1)
        _, second = click_picture(0.7, 0.6, button=1)
        assert second != first, second
        session.keys(main["id"], "alt+Left")
        session.wait_title(main["id"], lambda t: t == first, "the first click's caption")
        session.keys(main["id"], "alt+Left")
        session.wait_title(main["id"], lambda t: t == DEFAULT_CAPTION, "the start caption")
        session.keys(main["id"], "alt+Right")
        session.wait_title(main["id"], lambda t: t == first, "the first click's caption")

    @case("a wheel notch over a corner keeps that corner's point fixed")
    def _():
        home()
        width, height = session.geometry(main["id"])
        # The picture fills the client area, so the window's bottom-left pixel is the picture's.
        session.xdo("mousemove", "--sync", "--window", main["id"], 0, height - 1)
        session.xdo("click", 4)  # one notch away from the user: zoom in
        title = session.wait_title(main["id"], lambda t: t != DEFAULT_CAPTION, "changed")
        cx, cy, w, h = region(title)
        assert (w, h) == (2.0, 1.5), title
        # Before: the corner pixel's left edge at -2.3, its bottom edge at 1.5. The left edge stays
        # exactly; the bottom row's point stays, which moves the bottom edge by under a pixel.
        assert abs((cx - w / 2) - -2.3) < 1e-8, title
        assert abs((cy + h / 2) - 1.5) < 3.0 / 100, title

    @case("Save Location then Open Location after a click restores the caption")
    def _():
        target = os.path.join(session.tmp, "spot.fravelo")
        _, saved = click_picture(0.4, 0.5, button=1)
        session.keys(main["id"], "alt+f")
        session.xdo("key", "l")  # "Save &Location..."
        choose_file("Save Location", target)
        deadline = time.time() + 30
        while not os.path.exists(target) and time.time() < deadline:
            time.sleep(0.1)
        with open(target, encoding="utf-8") as file:
            assert file.readline() == "[Fravelo location]\n"
        _, elsewhere = click_picture(0.6, 0.3, button=1)
        assert elsewhere != saved, elsewhere
        session.keys(main["id"], "alt+f")
        session.xdo("key", "o")  # "&Open Location..."
        choose_file("Open Location", target)
        session.wait_title(main["id"], lambda t: t == saved, "the saved caption")

    @case("closing during a drawing lets it finish, then the program ends")
    def _():
        session.keys(main["id"], "alt+o")
        options = session.find("^Options$", timeout=20)
        # A deep view on the boundary at a high cap: a drawing of a few seconds.
        session.type_into(options, 24 + 80, 40 + 10, "-0.743643887037151")
        session.type_into(options, 24 + 80, 96 + 10, "0.131825904205330")
        session.type_into(options, 24 + 80, 152 + 10, "1e-9")
        session.type_into(options, 24 + 80, 208 + 10, "0.75e-9")
        session.type_into(options, 24 + 60, 440 + 10, "4000")
        session.click(options, 272 + 37, 104 + 12)
        session.wait_title(main["id"], lambda t: "1.00E-0009" in t, "the deep view")
        session.send_close(main["id"])
        try:
            session.app.wait(timeout=300)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end after its window was closed")
        assert session.app.returncode == 0, session.app.returncode

    failed = [name for name, error in results if error]
    print(f"{len(results) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    session = Session(args.binary, args.artifacts)
    try:
        return run(session)
    finally:
        session.close()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
