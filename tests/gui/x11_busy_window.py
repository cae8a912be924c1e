#!/usr/bin/env python3
"""The window on a real X server while AUTO programs a large image.

Starts Xvfb (without backing store, so an uncovered area stays as the
covering window left it until the program repaints it), brennwerk-sim paced
at 115200 baud with its realistic delays, and the window from a scratch
folder that holds default.cfp and ports/COM<n>. The script plays the window
manager: it maps the window, sends it the liveness ping (_NET_WM_PING) and
lays other windows over it. While AUTO runs:

  - every ping is answered within a second;
  - a window moved over it and taken away leaves no trace: the program
    repaints what was covered;
  - the status bar shows progress: its picture changes while AUTO runs;
  - the cursor over the window is a busy cursor, and the arrow again after;
  - the controls of the programming panel look disabled, and enabled again
    after AUTO;
  - clicks on "Port Setup" and "alles Löschen" act neither then nor after
    AUTO: the panel stays, the chip gets one erase only (the simulator's
    log), its flash holds the image (the simulator's dump), and the status
    bar keeps AUTO's final text.

Then, on a fresh chip, the window manager closes the window (WM_DELETE_WINDOW)
during AUTO: the window is gone within a few seconds, having written its
settings, and the chip saw neither the rest of the image nor a verify.

Last, the port is on a serial server that accepts and never answers: the
window answers at once, a baud rate typed key by key costs one more open,
and the window closes within a second while that open hangs.

  x11_busy_window.py --window BRENNWERK --sim BRENNWERK_SIM [--shots DIR] [--image-kib N]

--shots DIR also saves PNG pictures of the screen around the window (with
the cursor drawn in) at the moments that matter, for a person to look at.
Exits 77 when Xvfb is not installed.
"""

import argparse
import array
import operator
import os
import random
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

COM = 47
IMAGE_KIB = 104             # about 290 KiB of Intel HEX, AUTO in about 30 s
DESIGN_WIDTH = 592           # client width of the window at 96 dpi
PING_LIMIT = 1.0             # seconds a window may take to answer the ping
COVER = (0xFF, 0x00, 0xFF)   # magenta: nothing in the window has it


class Fail(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Fail(what)


def wait_for(cond, timeout, what, step=0.05, pump=None):
    end = time.monotonic() + timeout
    while True:
        value = cond()
        if value:
            return value
        if time.monotonic() > end:
            raise Fail("timed out: " + what)
        if pump:
            pump(step)
        else:
            time.sleep(step)


# --- the firmware --------------------------------------------------------------

def intel_hex(data):
    lines = []
    for a in range(0, len(data), 16):
        if a and a % 0x10000 == 0:
            ext = a >> 16
            rec = bytes([2, 0, 0, 4, ext >> 8, ext & 0xFF])
            lines.append(":" + rec.hex().upper() + "%02X" % (-sum(rec) & 0xFF))
        chunk = data[a:a + 16]
        rec = bytes([len(chunk), (a >> 8) & 0xFF, a & 0xFF, 0]) + chunk
        lines.append(":" + rec.hex().upper() + "%02X" % (-sum(rec) & 0xFF))
    lines.append(":00000001FF")
    return "\r\n".join(lines) + "\r\n"


# --- pictures ------------------------------------------------------------------

class Picture:
    """An area of the screen, one 0x00RRGGBB number a pixel."""

    def __init__(self, width, height, data):
        raw = bytearray(data)
        raw[3::4] = bytes(len(raw) // 4)  # the pad byte of each pixel
        self.width, self.height = width, height
        self.pixels = array.array("I", bytes(raw))
        if sys.byteorder != "little":
            self.pixels.byteswap()
        self.data = self.pixels.tobytes()

    def count(self, rgb):
        r, g, b = rgb
        return self.pixels.count((r << 16) | (g << 8) | b)

    def same_fraction(self, other):
        n = len(self.pixels)
        return sum(map(operator.eq, self.pixels, other.pixels)) / n if n else 1.0

    def differs_in(self, other):
        """The box (x0, y0, x1, y1) around the pixels that differ, or None."""
        xs, ys = [], []
        for i, (a, b) in enumerate(zip(self.pixels, other.pixels)):
            if a != b:
                xs.append(i % self.width)
                ys.append(i // self.width)
        return (min(xs), min(ys), max(xs), max(ys)) if xs else None

    def save_png(self, path, cursor=None):
        rgb = bytearray()
        for y in range(self.height):
            rgb.append(0)
            for p in self.pixels[y * self.width:(y + 1) * self.width]:
                rgb += bytes(((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF))
        if cursor:
            self._draw_cursor(rgb, *cursor)

        def chunk(kind, body):
            c = kind + body
            return struct.pack(">I", len(body)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(rgb), 6)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)

    def _draw_cursor(self, rgb, x0, y0, w, h, argb):
        # The server leaves its cursor out of GetImage; draw it in, blended.
        stride = 1 + 3 * self.width
        for cy in range(h):
            for cx in range(w):
                x, y = x0 + cx, y0 + cy
                if not (0 <= x < self.width and 0 <= y < self.height):
                    continue
                p = argb[cy * w + cx]
                a = (p >> 24) & 0xFF
                if not a:
                    continue
                at = y * stride + 1 + 3 * x
                for k, shift in enumerate((16, 8, 0)):
                    src = (p >> shift) & 0xFF  # premultiplied
                    rgb[at + k] = min(255, src + rgb[at + k] * (255 - a) // 255)


# --- the X side: a window manager of our own -------------------------------------

class Desk:
    def __init__(self, name):
        from Xlib import X, display
        from Xlib.protocol import event
        self.X, self.event = X, event
        self.d = display.Display(name)
        self.screen = self.d.screen()
        self.root = self.screen.root
        # Only one client may redirect the root's children: the window manager.
        self.root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.d.sync()
        self.atom = lambda name: self.d.intern_atom(name)
        self.WM_PROTOCOLS = self.atom("WM_PROTOCOLS")
        self.PING = self.atom("_NET_WM_PING")
        self.DELETE = self.atom("WM_DELETE_WINDOW")
        self.managed = []
        self.answers = {}
        self.stamp = 1000
        self.d.xfixes_query_version()

    def pump(self, seconds=0.0):
        """Handles what reaches the window manager, for `seconds` at least."""
        X = self.X
        end = time.monotonic() + seconds
        while True:
            while self.d.pending_events():
                ev = self.d.next_event()
                if ev.type == X.MapRequest:
                    ev.window.map()
                    self.managed.append(ev.window)
                elif ev.type == X.ConfigureRequest:
                    values = {}
                    for bit, key in ((X.CWX, "x"), (X.CWY, "y"), (X.CWWidth, "width"),
                                     (X.CWHeight, "height"), (X.CWBorderWidth, "border_width")):
                        if ev.value_mask & bit:
                            values[key] = getattr(ev, key)
                    if values:
                        ev.window.configure(**values)
                elif ev.type == X.ClientMessage and ev.client_type == self.WM_PROTOCOLS:
                    fmt, data = ev.data
                    if data[0] == self.PING:
                        self.answers.setdefault(data[1], time.monotonic())
            self.d.flush()
            left = end - time.monotonic()
            if left <= 0:
                return
            select.select([self.d.fileno()], [], [], min(left, 0.05))

    def ping(self, win, gone=lambda: False):
        """Sends the liveness ping as a window manager does; seconds to the
        answer, None without one (or once `gone` says the window went)."""
        self.stamp += 1
        stamp = self.stamp
        msg = self.event.ClientMessage(window=win, client_type=self.WM_PROTOCOLS,
                                       data=(32, [self.PING, stamp, win.id, 0, 0]))
        sent = time.monotonic()
        win.send_event(msg, event_mask=0)
        self.d.flush()
        while stamp not in self.answers and time.monotonic() - sent < PING_LIMIT + 1.0 and not gone():
            self.pump(0.01)
        if stamp not in self.answers:
            return None
        return self.answers[stamp] - sent

    def close(self, win):
        msg = self.event.ClientMessage(window=win, client_type=self.WM_PROTOCOLS,
                                       data=(32, [self.DELETE, self.X.CurrentTime, 0, 0, 0]))
        win.send_event(msg, event_mask=0)
        self.d.flush()

    def protocols(self, win):
        prop = win.get_full_property(self.WM_PROTOCOLS, 0)
        return list(prop.value) if prop else []

    def client_rect(self, win):
        g = win.get_geometry()
        pos = win.translate_coords(self.root, 0, 0)
        return -pos.x, -pos.y, g.width, g.height

    def grab(self, x, y, w, h):
        img = self.root.get_image(x, y, w, h, self.X.ZPixmap, 0xFFFFFFFF)
        return Picture(w, h, img.data)

    def cursor(self):
        c = self.d.xfixes_get_cursor_image(None)
        return c.x, c.y, c.width, c.height, c.xhot, c.yhot, tuple(c.cursor_image)

    def cover(self, x, y, w, h):
        r, g, b = COVER
        win = self.root.create_window(x, y, w, h, 0, self.screen.root_depth,
                                      background_pixel=(r << 16) | (g << 8) | b,
                                      override_redirect=True)
        return win


def cursor_shape(c):
    return c[2:]  # size, hot spot and pixels; not where it is


# --- the run -------------------------------------------------------------------

def start_xvfb(procs):
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-bs",
                             "-screen", "0", "1280x1024x24"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    procs.append(xvfb)
    os.close(w)
    number = b""
    end = time.monotonic() + 15
    while not number.endswith(b"\n") and time.monotonic() < end:
        ready, _, _ = select.select([r], [], [], 0.2)
        if ready:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
    os.close(r)
    check(number.strip().isdigit(), "Xvfb did not start")
    return ":" + number.strip().decode()


class Bench:
    """The scratch folder, the X server, the window manager and what runs on
    them; everything started here is ended by close()."""

    def __init__(self, args):
        self.args = args
        self.last_status = None
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="brennwerk-x11-")
        self.win_dir = os.path.join(self.tmp, "win")
        self.exe = os.path.join(self.win_dir, "brennwerk")

    def start(self):
        # The window looks for default.cfp and ports/ beside its executable.
        os.makedirs(self.win_dir)
        try:
            os.link(self.args.window, self.exe)
        except OSError:
            shutil.copy2(self.args.window, self.exe)
        self.display = start_xvfb(self.procs)
        self.desk = Desk(self.display)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("QT_") and k not in ("WAYLAND_DISPLAY", "XAUTHORITY")}
        self.env.update(DISPLAY=self.display, QT_QPA_PLATFORM="xcb")

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def start_chip(self, com):
        """A virtual chip as ports/COM<com>; its log and its flash dump are
        chip<com>.err and chip<com>.bin."""
        with open(self.path("chip%d.err" % com), "w") as err:
            sim = subprocess.Popen([self.args.sim, "--pace", "115200", "--flash-size", "512K", "--page-size", "2K",
                                    "--link-com", str(com), "--link-dir", self.win_dir, "--verbose",
                                    "--dump", self.path("chip%d.bin" % com)],
                                   stdout=subprocess.DEVNULL, stderr=err)
        self.procs.append(sim)
        wait_for(lambda: os.path.exists(os.path.join(self.win_dir, "ports", "COM%d" % com)), 10,
                 "brennwerk-sim's ports/COM%d" % com)
        return sim

    def stop_chip(self, sim, com):
        """Ends the chip; its commands as codes in their order, its flash, its log."""
        sim.send_signal(signal.SIGTERM)
        check(sim.wait(10) == 0, "brennwerk-sim ended with %s" % sim.returncode)
        with open(self.path("chip%d.err" % com)) as f:
            log = f.read()
        with open(self.path("chip%d.bin" % com), "rb") as f:
            flash = f.read()
        # A command is logged once the next one starts: the last one is missing.
        return [int(c, 16) for c in re.findall(r"command 0x([0-9A-F]{2}) ", log)], flash, log

    def start_window(self, com, hexfile, settle=0.5):
        with open(os.path.join(self.win_dir, "default.cfp"), "w", newline="") as f:
            f.write("".join("%-8s%s\r\n" % kv for kv in (
                ("COM", com), ("BAUD", 115200), ("RESET", 0), ("BOOT", 0), ("APSTART", 0), ("UNLOCK", 0),
                ("CHIPNAM", "STM32F103"), ("FLASH", 0x08000000), ("FLENG", 0x7FFFF), ("HEX", hexfile),
                ("AUTOVFY", 1))))
        self.window_log = self.path("window%d.out" % com)
        with open(self.window_log, "w") as out:
            window = subprocess.Popen([self.exe], cwd=self.tmp, env=self.env, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(window)
        known = len(self.desk.managed)
        win = wait_for(lambda: self.desk.managed[known] if len(self.desk.managed) > known else None, 20,
                       "the window to be mapped", pump=self.desk.pump)
        check(self.desk.PING in self.desk.protocols(win), "the window does not offer _NET_WM_PING")
        answers = []
        wait_for(lambda: answers.append(self.desk.ping(win)) or answers[-1] is not None, 10,
                 "a first answer to the ping")
        # The window has painted itself once it is quiet.
        self.desk.pump(settle)
        return window, win

    def window_ended(self, window, within, why):
        try:
            window.wait(within)
        except subprocess.TimeoutExpired:
            raise Fail("the window did not close %s within %d s" % (why, within))
        with open(self.window_log, errors="replace") as f:
            check(window.returncode == 0, "the window ended with %d:\n%s" % (window.returncode, f.read()))

    def xdotool(self, *words):
        subprocess.run(["xdotool"] + [str(w) for w in words], env=self.env, check=True, timeout=10)


class Layout:
    """Where the controls are on the screen, from the window's client area
    and the form's design at 96 dpi."""

    def __init__(self, desk, win):
        self.x, self.y, self.w, self.h = desk.client_rect(win)
        self.s = self.w / DESIGN_WIDTH
        self.auto = self.at(1 + 352 + 44, 1 + 134 + 36)
        self.erase = self.at(1 + 9 + 48, 1 + 144 + 12)
        self.port_setup = self.at(464 + 60, 7 + 16)
        # The baud rate box on the hardware panel.
        self.baud = self.at(1 + 8 + 13 + 48, 1 + 16 + 128 + 10)
        # The programming panel left of AUTO, above the chip line: nothing
        # there changes while AUTO runs.
        self.panel = (self.x, self.y, int(340 * self.s), int(285 * self.s))
        self.status = (self.x, int(self.y + 320 * self.s), self.w, int(30 * self.s))
        left, top = max(0, self.x - 60), max(0, self.y - 60)
        self.around = (left, top, min(self.w + 120, 1280 - left), min(self.h + 120, 1024 - top))

    def at(self, dx, dy):
        return int(self.x + dx * self.s), int(self.y + dy * self.s)


def run(args):
    bench = Bench(args)
    try:
        bench.start()
        firmware = random.Random(21).randbytes(args.image_kib * 1024)
        hexfile = bench.path("fw.hex")
        with open(hexfile, "w", newline="") as f:
            f.write(intel_hex(firmware))
        auto_to_the_end(bench, firmware, hexfile)
        closed_during_auto(bench, firmware, hexfile)
        a_server_that_never_answers(bench, hexfile)
        print("PASS")
        return 0
    except Fail as e:
        # The status text tells why a command ended; the picture is all
        # there is of it.
        if bench.last_status:
            where = os.path.abspath(os.path.join(args.shots or ".", "x11_busy_window-status.png"))
            bench.last_status.save_png(where)
            raise Fail("%s\n(the status bar as it was last seen: %s)" % (e, where))
        raise
    finally:
        bench.close()


def auto_to_the_end(bench, firmware, hexfile):
    """AUTO runs to its end while the desktop pings, covers and clicks."""
    desk, shots = bench.desk, bench.args.shots
    blocks = (len(firmware) + 255) // 256
    sim = bench.start_chip(COM)
    window, win = bench.start_window(COM, hexfile)
    at = Layout(desk, win)

    def shot(name):
        if not shots:
            return
        c = desk.cursor()
        left, top = at.around[:2]
        desk.grab(*at.around).save_png(os.path.join(shots, name + ".png"),
                                       (c[0] - c[4] - left, c[1] - c[5] - top, c[2], c[3], c[6]))

    bench.xdotool("mousemove", *at.erase)
    desk.pump(0.3)
    idle_cursor = cursor_shape(desk.cursor())
    shot("1-before-auto")

    bench.xdotool("mousemove", *at.auto)
    desk.pump(0.3)
    panel_before = desk.grab(*at.panel)
    bench.xdotool("click", 1)
    started = time.monotonic()
    wait_for(lambda: cursor_shape(desk.cursor()) != idle_cursor, 5,
             "a busy cursor after the click on AUTO", pump=desk.pump)
    desk.pump(0.2)
    panel_during = desk.grab(*at.panel)
    # The controls are disabled meanwhile, and look it.
    check(panel_during.same_fraction(panel_before) < 0.98,
          "the programming panel looks as before AUTO: its controls are not shown disabled")

    # About a quarter of a second a KiB at 115200 baud, program and verify;
    # four times that and more for a slow or busy machine.
    auto_limit = 30 + bench.args.image_kib
    pings = []
    status_pictures = set()
    covers = []          # (seconds into AUTO, seconds to a clean repaint)
    clicked = False
    next_cover = [1.5, 9.0]
    ended = None
    while ended is None:
        elapsed = time.monotonic() - started
        check(elapsed < auto_limit, "AUTO did not end within %d s" % auto_limit)
        latency = desk.ping(win)
        check(latency is not None and latency <= PING_LIMIT,
              "ping %.1f s into AUTO answered after %s s" % (elapsed, latency))
        pings.append(latency)
        bench.last_status = desk.grab(*at.status)
        status_pictures.add(bench.last_status.data)

        if next_cover and elapsed >= next_cover[0]:
            next_cover.pop(0)
            covers.append((elapsed, slide_cover(desk, at.panel, shot if not covers else None, shots)))
        elif covers and not clicked and elapsed >= 4.0:
            # Clicks that must neither act now nor wait for AUTO to end: one
            # would erase the chip, the other show another panel.
            bench.xdotool("mousemove", *at.port_setup, "click", 1)
            bench.xdotool("mousemove", *at.erase, "click", 1)
            clicked = True
            desk.pump(0.2)
            shot("4-after-clicks")
            # Back over AUTO, out of the covered panel: a button under the
            # pointer lights up when the cover goes, which is no trace.
            bench.xdotool("mousemove", *at.auto)
        desk.pump(0.2)
        if cursor_shape(desk.cursor()) == idle_cursor:
            ended = time.monotonic() - started
    check(clicked and len(covers) >= 1, "AUTO ended after %.1f s, before the steps during it ran" % ended)
    check(len(status_pictures) >= 3, "the status bar showed %d pictures during AUTO" % len(status_pictures))

    # A second on, the status bar still shows AUTO's final text.
    desk.pump(0.3)
    final = bench.last_status = desk.grab(*at.status)
    shot("5-after-auto")
    for _ in range(4):
        latency = desk.ping(win)
        check(latency is not None and latency <= PING_LIMIT, "ping after AUTO: %s s" % latency)
        desk.pump(0.25)
    check(desk.grab(*at.status).data == final.data, "the status bar changed after AUTO had ended")
    check(desk.grab(*at.panel).same_fraction(panel_before) >= 0.98,
          "the programming panel looks other than before AUTO: a click acted, or a control "
          "stayed disabled")
    desk.close(win)
    bench.window_ended(window, 20, "on WM_DELETE_WINDOW")

    codes, flash, log = bench.stop_chip(sim, COM)
    count = codes.count
    tail = "; the chip's log ends:\n" + "".join(log.splitlines(True)[-8:])
    check(count(0x43) == 1 and count(0x00) == 1,
          "a second erase reached the chip (Get %d, Erase %d)%s" % (count(0x00), count(0x43), tail))
    check(flash[:len(firmware)] == firmware, "the flash does not hold the image AUTO programmed")
    check(flash[len(firmware):] == b"\xFF" * (len(flash) - len(firmware)), "flash beyond the image not blank")
    check(count(0x31) == blocks, "Write Memory %d times for %d blocks%s" % (count(0x31), blocks, tail))
    check(codes.index(0x43) < codes.index(0x31), "the erase came after programming")
    # Fewer reads: the verify ended early, which the status bar tells.
    check(count(0x11) in (blocks - 1, blocks), "Read Memory %d times for %d blocks%s" % (count(0x11), blocks, tail))

    print("window at %d,%d %dx%d (scale %.2f)" % (at.x, at.y, at.w, at.h, at.s))
    print("AUTO took %.1f s: %d pings, slowest answer %.3f s; %d status bar pictures" %
          (ended, len(pings), max(pings), len(status_pictures)))
    for when, took in covers:
        print("covered %.1f s into AUTO: repainted within %.2f s of uncovering" % (when, took))


def closed_during_auto(bench, firmware, hexfile):
    """The desktop closes the window during AUTO: the command stops at its
    next block, and the window closes as always, settings written."""
    desk = bench.desk
    bench.last_status = None
    blocks = (len(firmware) + 255) // 256
    com = COM + 1
    sim = bench.start_chip(com)
    window, win = bench.start_window(com, hexfile)
    at = Layout(desk, win)
    cfp = os.path.join(bench.win_dir, "default.cfp")
    os.utime(cfp, (0, 0))

    bench.xdotool("mousemove", *at.auto, "click", 1)
    desk.pump(2.0)
    check(window.poll() is None, "the window ended during AUTO")
    desk.close(win)
    closed = time.monotonic()
    ended = lambda: window.poll() is not None
    while not ended() and time.monotonic() - closed < 5:
        latency = desk.ping(win, ended)
        check(latency is not None and latency <= PING_LIMIT or ended(),
              "ping while stopping answered after %s s" % latency)
    took = time.monotonic() - closed
    bench.window_ended(window, 1, "on WM_DELETE_WINDOW during AUTO")
    check(os.stat(cfp).st_mtime > 0, "closing during AUTO wrote no settings")

    codes, flash, log = bench.stop_chip(sim, com)
    writes = codes.count(0x31)
    check(0 < writes < blocks - 2 and 0x11 not in codes,
          "AUTO went on after the close: %d of %d blocks written, %d read back"
          % (writes, blocks, codes.count(0x11)))
    print("closed 2 s into AUTO: the window was gone %.2f s later, after %d of %d blocks"
          % (took, writes, blocks))


def a_server_that_never_answers(bench, hexfile):
    """The port is on a serial server that accepts and never answers: the
    window is there and answers at once all the same, a baud rate typed key
    by key re-opens the port once more and not once a key, and the window
    closes within a second while an open hangs."""
    desk = bench.desk
    bench.last_status = None
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    held = []

    def accept():
        while True:
            try:
                held.append(server.accept()[0])
            except OSError:
                return
    threading.Thread(target=accept, daemon=True).start()
    com = COM + 2
    with open(os.path.join(bench.win_dir, "ports", "COM%d" % com), "w") as f:
        f.write("rfc2217://127.0.0.1:%d\n" % server.getsockname()[1])
    try:
        started = time.monotonic()
        window, win = bench.start_window(com, hexfile, settle=0)
        took = time.monotonic() - started
        check(took <= 0.5 + PING_LIMIT, "the window answered %.2f s after its start" % took)
        at = Layout(desk, win)
        bench.xdotool("mousemove", *at.port_setup, "click", 1)
        desk.pump(0.3)
        bench.xdotool("mousemove", *at.baud, "click", "--repeat", 3, 1)  # the whole text selected
        desk.pump(0.2)
        typed = time.monotonic()
        bench.xdotool("type", "--delay", 60, "115200")
        for _ in range(3):
            latency = desk.ping(win)
            check(latency is not None and latency <= PING_LIMIT, "ping while re-opening: %s s" % latency)
            desk.pump(0.1)
        typing = time.monotonic() - typed
        # The start's open gives up after 2 s, then the one for the rate
        # typed last begins; closed while that one hangs.
        wait_for(lambda: len(held) >= 2, 10, "the re-open for the typed rate", pump=desk.pump)
        desk.pump(0.2)
        desk.close(win)
        closed = time.monotonic()
        bench.window_ended(window, 5, "on WM_DELETE_WINDOW while an open hangs")
        closing = time.monotonic() - closed
        check(closing <= 1.0, "the window took %.2f s to close" % closing)
        check(len(held) == 2, "%d connections for a start and a typed rate" % len(held))
        print("a server that never answers: the window answered %.2f s after its start, typing took %.2f s, "
              "%d connections, closed in %.2f s" % (took, typing, len(held), closing))
    finally:
        server.close()
        for c in held:
            c.close()


def slide_cover(desk, panel, shot, shots):
    """Moves a window over the panel and away again; seconds until the panel
    shows what it showed before. `shot` takes the pictures of the way, if
    given; `shots` is the folder for the panel's pictures on a failure."""
    x, y, w, h = panel
    before = desk.grab(*panel)
    cw, ch = w // 2, h + 20
    cover = desk.cover(x - cw, y - 10, cw, ch)
    cover.map()
    desk.pump(0.05)
    steps = 6
    for i in range(1, steps + 1):  # across the panel, a step each 50 ms
        cover.configure(x=x - cw + (w * i) // steps)
        desk.pump(0.05)
        if shot and i == steps // 2:
            shot("2-cover-moving")
    desk.d.sync()
    covered = desk.grab(x + w - cw, y, cw, h)
    check(covered.count(COVER) > 0.9 * cw * h, "the covering window was not drawn")
    if shot:
        shot("2-covered-panel")
    cover.unmap()
    desk.d.sync()
    gone = time.monotonic()

    def repainted():
        now = desk.grab(*panel)
        return now.count(COVER) == 0 and now.same_fraction(before) >= 0.98

    try:
        wait_for(repainted, 1.0, "the uncovered panel to be repainted", step=0.02, pump=desk.pump)
    except Fail:
        now = desk.grab(*panel)
        if shots:
            before.save_png(os.path.join(shots, "panel-before-cover.png"))
            now.save_png(os.path.join(shots, "panel-after-cover.png"))
        raise Fail("1 s after uncovering, %d pixels of the panel still had the cover's colour "
                   "and %.1f %% were as before (differing within %s of the panel)"
                   % (now.count(COVER), 100 * now.same_fraction(before), now.differs_in(before)))
    took = time.monotonic() - gone
    if shot:
        shot("3-uncovered")
    cover.destroy()
    desk.d.sync()
    return took


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--window", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--shots", help="folder for PNG pictures of the screen")
    ap.add_argument("--image-kib", type=int, default=IMAGE_KIB, choices=range(16, 449),
                    metavar="N", help="image size in KiB, 16 to 448 (default %d)" % IMAGE_KIB)
    args = ap.parse_args()
    if not shutil.which("Xvfb"):
        print("SKIP: Xvfb is not installed")
        return 77
    try:
        import Xlib  # noqa: F401
    except ImportError:
        print("FAIL: python3-xlib is missing (scripts/install-deps.sh installs it)")
        return 1
    if not shutil.which("xdotool"):
        print("FAIL: xdotool is missing (scripts/install-deps.sh installs it)")
        return 1
    try:
        return run(args)
    except Fail as e:
        print("FAIL:", e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
