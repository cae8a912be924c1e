#!/usr/bin/env python3
"""brennwerk.exe from the unpacked zip under Wine, on a virtual display,
against the Linux virtual chip on a pty that Wine maps to COM 5.

  window_e2e.py --dir UNPACKED_ZIP_FOLDER --sim BRENNWERK_SIM --shots DIR

WINEPREFIX names a prefix whose Wine server runs (scripts/wine-prefix.sh).
The script plays the window manager (tests/gui/x11_busy_window.py's Desk)
and clicks where the form puts the controls:

  - a first start writes default.cfp beside brennwerk.exe, as the folder
    can be written, and nothing into %APPDATA%;
  - started with a firmware file as its argument (a name with umlauts, as
    Explorer passes a file dropped onto the program), the chip test finds
    the chip in the zip's targets.cfi and AUTO erases, programs and
    verifies it; closing the window saves the chip type the test found.
    The chip's flash then holds the image, and the chip saw one erase.
  - the terminal, on a chip whose application echoes what it gets: what is
    typed reaches the chip and its echo is shown, so the terminal, which
    sleeps until the port says that bytes wait, is woken by them.

Pictures of the screen at each step go to DIR, for a person to look at.
Exits 77 when Xvfb is not installed.
"""

import argparse
import glob
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SRC, "tests", "gui"))
import x11_busy_window as x11  # noqa: E402  (its Desk, pictures and waits)
from x11_busy_window import Fail, check, wait_for  # noqa: E402

COM = 5                      # Wine keeps COM 1 to 4 for the machine's own ports
IMAGE_KIB = 16
DESIGN_WIDTH = 592           # client width of the window at 96 dpi
CHIP = ["--pid", "0x414", "--flash-size", "512K", "--page-size", "2K"]


def windows_path(path):
    """The name a Windows program sees for a Linux path (Wine's drive Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def settings(path):
    # The program keeps its texts in the ANSI code page.
    with open(path, encoding="cp1252", errors="replace") as f:
        return {line[:8].strip(): line[8:].rstrip("\r\n") for line in f if line.strip()}


def target_name(targets, pid):
    with open(targets, encoding="cp1252", errors="replace") as f:
        for line in f:
            fields = line.strip().split(";")
            if not line.startswith(";") and len(fields) >= 2 and int(fields[1], 16) == pid:
                return fields[0]
    raise Fail("targets.cfi has no entry for %04X" % pid)


class Run:
    def __init__(self, args):
        self.args = args
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="brennwerk-winwin-")
        self.prefix = os.environ["WINEPREFIX"]

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        link = os.path.join(self.prefix, "dosdevices", "com%d" % COM)
        if os.path.islink(link):
            os.unlink(link)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start_display(self):
        self.display = x11.start_xvfb(self.procs)
        self.desk = x11.Desk(self.display)

    def shot(self, name, win=None):
        if win is None:
            picture = self.desk.grab(0, 0, 1280, 1024)
        else:
            x, y, w, h = self.desk.client_rect(win)
            left, top = max(0, x - 20), max(0, y - 20)
            picture = self.desk.grab(left, top, min(w + 40, 1280 - left), min(h + 40, 1024 - top))
        picture.save_png(os.path.join(self.args.shots, name + ".png"))

    def start_chip(self, *extra):
        self.chip_log = os.path.join(self.tmp, "chip.err")
        self.chip_dump = os.path.join(self.tmp, "chip.bin")
        out = os.path.join(self.tmp, "chip.out")
        with open(out, "w") as o, open(self.chip_log, "w") as e:
            self.sim = subprocess.Popen([self.args.sim, "--verbose", "--no-delays", *CHIP, *extra,
                                         "--dump", self.chip_dump], stdout=o, stderr=e)
        self.procs.append(self.sim)
        pty = wait_for(lambda: open(out).readline().strip() or None, 10, "the simulator's pty")
        check(pty.startswith("/dev/pts/"), "the simulator did not start: " + open(self.chip_log).read())
        link = os.path.join(self.prefix, "dosdevices", "com%d" % COM)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(pty, link)

    def commands(self):
        with open(self.chip_log) as f:
            return [int(c, 16) for c in re.findall(r"command 0x([0-9A-F]{2}) ", f.read())]

    def stop_chip(self):
        self.sim.send_signal(signal.SIGTERM)
        check(self.sim.wait(10) == 0, "brennwerk-sim ended with %s" % self.sim.returncode)
        with open(self.chip_dump, "rb") as f:
            return self.commands(), f.read()

    def start_window(self, *args):
        env = dict(os.environ, WINE_RUN_DISPLAY=self.display, WINE_RUN_TIMEOUT="300")
        self.window_log = os.path.join(self.tmp, "window.out")
        with open(self.window_log, "a") as out:
            window = subprocess.Popen([os.path.join(SRC, "scripts", "wine-run.sh"), "brennwerk.exe", *args],
                                      cwd=self.args.dir, env=env, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(window)
        known = len(self.desk.managed)

        def mapped():
            # Wine maps helper windows too; the form is the one of its size.
            for win in self.desk.managed[known:]:
                g = win.get_geometry()
                if g.width > 400 and g.height > 250:
                    return win
            return None
        win = wait_for(mapped, 60, "the window to be mapped", pump=self.desk.pump)
        # Painted once it is quiet.
        self.desk.pump(2.0)
        return window, win

    def close_window(self, window, win):
        self.desk.close(win)
        end = time.monotonic() + 30
        while window.poll() is None and time.monotonic() < end:
            self.desk.pump(0.1)
        check(window.poll() is not None, "the window did not close within 30 s")
        with open(self.window_log, errors="replace") as f:
            check(window.returncode == 0, "the window ended with %d:\n%s" % (window.returncode, f.read()))

    def click(self, win, dx, dy):
        x, y, w, h = self.desk.client_rect(win)
        s = w / DESIGN_WIDTH
        subprocess.run(["xdotool", "mousemove", str(int(x + dx * s)), str(int(y + dy * s)), "click", "1"],
                       env=dict(os.environ, DISPLAY=self.display), check=True, timeout=10)
        self.desk.pump(0.2)

    def area(self, win, dx, dy, dw, dh):
        x, y, w, h = self.desk.client_rect(win)
        s = w / DESIGN_WIDTH
        return self.desk.grab(int(x + dx * s), int(y + dy * s), int(dw * s), int(dh * s))


def settle(run, grab, what, limit):
    """Waits until `grab` shows the same picture for a second."""
    last, since = grab().data, time.monotonic()
    end = time.monotonic() + limit
    while time.monotonic() - since < 1.0:
        check(time.monotonic() < end, "%s did not settle within %d s" % (what, limit))
        run.desk.pump(0.1)
        now = grab().data
        if now != last:
            last, since = now, time.monotonic()


def first_start(run):
    """No default.cfp yet: the window writes one beside itself."""
    cfp = os.path.join(run.args.dir, "default.cfp")
    check(not os.path.exists(cfp), "the unpacked zip already holds default.cfp")
    window, win = run.start_window()
    check(run.desk.PING in run.desk.protocols(win), "the window does not offer _NET_WM_PING")
    run.shot("1-first-start", win)
    run.close_window(window, win)
    check(os.path.isfile(cfp), "the first start wrote no default.cfp beside brennwerk.exe")
    written = settings(cfp)
    check(written.get("COM") == "1" and written.get("BAUD") == "28800",
          "default.cfp does not hold the start-up values: %s" % written)
    roaming = glob.glob(os.path.join(run.prefix, "drive_c", "users", "*", "AppData", "Roaming", "Brennwerk"))
    check(not roaming, "the first start made %s as well" % roaming)
    print("ok   a first start writes default.cfp beside brennwerk.exe, nothing into %APPDATA%")
    return cfp


def chip_test_and_auto(run, cfp):
    firmware = random.Random(33).randbytes(IMAGE_KIB * 1024)
    blocks = len(firmware) // 256
    folder = os.path.join(run.tmp, "Grüße")
    os.makedirs(folder)
    hexfile = os.path.join(folder, "blink-ä.hex")
    with open(hexfile, "w", newline="") as f:
        f.write(x11.intel_hex(firmware))

    # The board's port and wiring, as the user would set them under "Port
    # Setup": COM 5 at 115200 baud, no lines wired to the chip.
    with open(cfp, encoding="cp1252") as f:
        lines = f.read().splitlines()
    own = {"COM": COM, "BAUD": 115200, "RESET": 0, "BOOT": 0, "SCRNPL": 40, "SCRNPT": 40}
    with open(cfp, "w", encoding="cp1252", newline="") as f:
        for line in lines:
            key = line[:8].strip()
            f.write(("%-8s%s" % (key, own[key]) if key in own else line) + "\r\n")

    run.start_chip()
    window, win = run.start_window(windows_path(hexfile))
    run.shot("2-started-with-firmware", win)

    chip_line = lambda: run.area(win, 0, 291, 584, 23)
    status = lambda: run.area(win, 0, 320, 592, 30)
    before = chip_line().data
    run.click(win, 464 + 60, 47 + 16)        # "Chip Setup"
    run.click(win, 1 + 8 + 80, 1 + 45 + 12)  # "Teste Verbindung + Chip"
    wait_for(lambda: chip_line().data != before, 30, "the chip test to name the chip", pump=run.desk.pump)
    settle(run, status, "the status bar after the chip test", 30)
    run.shot("3-chip-test", win)
    # (The simulator logs a command once the next begins: Get ID is still out.)
    check(run.commands()[:2] == [0x00, 0x01], "the chip saw %s during the chip test" % run.commands())

    run.click(win, 464 + 60, 86 + 16)          # "Programmierung"
    run.click(win, 1 + 352 + 44, 1 + 134 + 36)  # "AUTO"
    wait_for(lambda: run.commands().count(0x11) >= blocks - 1, 120, "AUTO to program and verify",
             pump=run.desk.pump)
    settle(run, status, "the status bar after AUTO", 30)
    run.shot("4-auto", win)
    run.close_window(window, win)

    codes, flash = run.stop_chip()
    count = codes.count
    check(flash[:len(firmware)] == firmware, "the chip's flash does not hold the image")
    check(flash[len(firmware):] == b"\xFF" * (len(flash) - len(firmware)), "flash beyond the image is not blank")
    check(count(0x43) + count(0x44) == 1, "the chip saw %d erases" % (count(0x43) + count(0x44)))
    check(count(0x31) == blocks, "Write Memory %d times for %d blocks" % (count(0x31), blocks))
    check(count(0x11) >= blocks - 1, "Read Memory %d times for %d blocks" % (count(0x11), blocks))
    saved = settings(cfp)
    name = target_name(os.path.join(run.args.dir, "targets.cfi"), 0x414)
    check(saved.get("CHIPNAM") == name and saved.get("FLENG") == str(512 * 1024),
          "closing saved the chip %r with FLENG %s, not the one the test found (%s)"
          % (saved.get("CHIPNAM"), saved.get("FLENG"), name))
    check(saved.get("HEX") == windows_path(hexfile), "HEX in default.cfp: %r" % saved.get("HEX"))
    print("ok   the chip test finds %s through COM %d; AUTO programs and verifies %d KiB; "
          "the chip's flash holds it" % (name, COM, IMAGE_KIB))


def terminal_echo(run):
    """The chip runs its application, which echoes what it gets."""
    run.start_chip("--start", "app", "--app-baud", "9600")
    window, win = run.start_window()
    lines = lambda: run.area(win, 6, 32, 440, 40)  # the lines under the header
    run.click(win, 464 + 60, 185 + 15)  # "Terminal-Fenster"
    settle(run, lines, "the terminal's header", 30)
    before = lines().data
    subprocess.run(["xdotool", "type", "--delay", "20", "Hallo"], env=dict(os.environ, DISPLAY=run.display),
                   check=True, timeout=10)
    subprocess.run(["xdotool", "key", "Return"], env=dict(os.environ, DISPLAY=run.display), check=True, timeout=10)
    wait_for(lambda: lines().data != before, 30, "the chip's echo in the terminal", pump=run.desk.pump)
    settle(run, lines, "the terminal after the echo", 30)
    run.shot("5-terminal-echo", win)
    run.close_window(window, win)
    run.stop_chip()
    print("ok   the terminal shows the echo of what was typed, through COM %d" % COM)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", required=True, help="the folder unpacked from the zip")
    ap.add_argument("--sim", required=True)
    ap.add_argument("--shots", required=True, help="folder for PNG pictures of the screen")
    args = ap.parse_args()
    if not shutil.which("Xvfb"):
        print("SKIP: Xvfb is not installed")
        return 77
    os.makedirs(args.shots, exist_ok=True)
    run = Run(args)
    try:
        run.start_display()
        cfp = first_start(run)
        chip_test_and_auto(run, cfp)
        terminal_echo(run)
        return 0
    except Fail as e:
        try:
            run.shot("failed")
        except Exception:  # the display may be what failed
            pass
        print("FAIL:", e)
        if os.path.exists(getattr(run, "chip_log", "")):
            print("".join("     sim | " + l for l in open(run.chip_log).readlines()[-10:]), end="")
        return 1
    finally:
        run.close()


if __name__ == "__main__":
    sys.exit(main())
