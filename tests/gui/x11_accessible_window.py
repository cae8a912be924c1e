#!/usr/bin/env python3
"""The window as a screen reader reaches it, during AUTO.

On Xvfb with a session bus and the accessibility bus (AT-SPI) started as a
desktop starts them, the window runs with Qt's accessibility bridge on,
against brennwerk-sim paced at 115200 baud. Through AT-SPI alone, as a
screen reader does:

  - AUTO is pressed; while it runs, every button, check box and radio
    button of the window is announced as not enabled, and a press on each
    of them does nothing: no second erase, no chip test, no panel switch, no
    port closed under the running command;
  - a drop-down's list is asked to open and an entry of it to be picked,
    and the firmware field is given another name: none of it reaches the
    settings or the port.

Afterwards every control is enabled again, the chip's log holds one Get,
one erase, every block written and read back once, its flash holds the
image, the programming panel is still the one shown and the status bar
carries AUTO's result.

  x11_accessible_window.py --window BRENNWERK --sim BRENNWERK_SIM [--shots DIR]

Exits 77 when Xvfb, dbus-daemon or the AT-SPI bindings are not installed.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11_busy_window as xb  # noqa: E402  (the X side, the chip, the window)

COM = 49
IMAGE_KIB = 64
check, Fail = xb.check, xb.Fail


def start_session_bus(bench):
    """A session bus of our own, its socket and the accessibility bus's in
    the bench's folder; the accessibility bus is started from it on first
    use, as on a desktop. Returns the address and the process group that
    ends them all."""
    runtime = bench.path("runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                            "--address=unix:path=" + os.path.join(runtime, "bus")],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           start_new_session=True, env=env)
    address = bus.stdout.readline().strip()
    check(address.startswith("unix:"), "dbus-daemon gave no address")
    return address, bus


def end_session_bus(bus):
    """The bus and what it started (the accessibility bus and registry)."""
    try:
        os.killpg(bus.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        bus.wait(5)
    except subprocess.TimeoutExpired:
        os.killpg(bus.pid, signal.SIGKILL)
        bus.wait()
    end = time.monotonic() + 5
    while time.monotonic() < end:
        try:
            os.killpg(bus.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    os.killpg(bus.pid, signal.SIGKILL)


class Reader:
    """What a screen reader sees of the window, through AT-SPI."""

    def __init__(self, Atspi):
        self.Atspi = Atspi

    def app(self, timeout=20):
        def find():
            desktop = self.Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                a = desktop.get_child_at_index(i)
                if a is not None and a.get_name() == "brennwerk":
                    return a
            return None
        return xb.wait_for(find, timeout, "the window on the accessibility bus", step=0.2)

    def walk(self, node):
        for i in range(node.get_child_count()):
            c = node.get_child_at_index(i)
            if c is None:
                continue
            yield c
            yield from self.walk(c)

    def of_roles(self, app, *roles):
        return [a for a in self.walk(app) if a.get_role() in roles]

    def enabled(self, a):
        return a.get_state_set().contains(self.Atspi.StateType.ENABLED)

    def showing(self, a):
        return a.get_state_set().contains(self.Atspi.StateType.SHOWING)

    def has(self, a, interface):
        return interface in a.get_interfaces()

    def actions(self, a):
        return self.Atspi.Action.get_n_actions(a) if self.has(a, "Action") else 0

    def press(self, a):
        """The first action, as a screen reader that learnt it before calls it
        whether or not it is still offered."""
        try:
            self.Atspi.Action.do_action(a, 0)
        except Exception:  # refused on the bus: nothing happened either
            pass


def run(args):
    bench = xb.Bench(args)
    bus = None
    try:
        bench.start()
        address, bus = start_session_bus(bench)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ["DISPLAY"] = bench.display
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        reader = Reader(Atspi)
        Atspi.get_desktop(0)  # starts the accessibility bus, before the window
        bench.env.update(DBUS_SESSION_BUS_ADDRESS=address, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")

        firmware = random.Random(31).randbytes(IMAGE_KIB * 1024)
        hexfile = bench.path("fw.hex")
        with open(hexfile, "w", newline="") as f:
            f.write(xb.intel_hex(firmware))
        sim = bench.start_chip(COM)
        window, win = bench.start_window(COM, hexfile)
        at = xb.Layout(bench.desk, win)
        app = reader.app()
        Role = Atspi.Role
        buttons = reader.of_roles(app, Role.PUSH_BUTTON)
        names = [b.get_name() for b in buttons]
        check(len(buttons) == 18, "%d buttons on the accessibility bus: %s" % (len(buttons), names))
        auto = buttons[names.index("AUTO")]
        choices = reader.of_roles(app, Role.CHECK_BOX, Role.RADIO_BUTTON)
        boxes = reader.of_roles(app, Role.COMBO_BOX)
        fields = [t for t in reader.of_roles(app, Role.TEXT) if reader.has(t, "EditableText")]
        check(all(reader.enabled(a) for a in buttons + choices + boxes), "a control disabled before AUTO")
        check(all(reader.actions(a) > 0 for a in buttons + choices), "a control without a press before AUTO")
        texts_before = [Atspi.Text.get_text(t, 0, -1) for t in fields]

        reader.press(auto)
        xb.wait_for(lambda: not reader.enabled(auto), 5, "AUTO to be announced unavailable",
                    pump=bench.desk.pump)
        bench.desk.pump(0.3)
        if args.shots:
            bench.desk.grab(*at.around).save_png(os.path.join(args.shots, "a11y-during-auto.png"))
        still = [a.get_name() for a in buttons + choices + boxes if reader.enabled(a)]
        check(not still, "enabled during AUTO: %s" % still)

        offered = [a.get_name() for a in buttons + choices if reader.actions(a) > 0]
        check(not offered, "a press still offered during AUTO: %s" % offered)
        started = time.monotonic()
        for a in buttons + choices:
            reader.press(a)
        for box in boxes:
            reader.press(box)  # open the list
            for item in reader.of_roles(box, Role.LIST_ITEM)[:2]:
                reader.press(item)
            if reader.has(box, "Selection"):
                Atspi.Selection.select_child(box, 1)
        for field in fields:
            Atspi.EditableText.set_text_contents(field, "anderes.hex")
        took = time.monotonic() - started
        bench.desk.pump(0.2)
        check(window.poll() is None, "the window ended during AUTO")
        check(not reader.enabled(auto), "AUTO ended while the controls were pressed (%.1f s): "
              "make the image larger" % took)

        xb.wait_for(lambda: reader.enabled(auto), 30 + IMAGE_KIB, "AUTO to end", pump=bench.desk.pump)
        bench.desk.pump(0.5)
        if args.shots:
            bench.desk.grab(*at.around).save_png(os.path.join(args.shots, "a11y-after-auto.png"))
        off = [a.get_name() for a in buttons + choices + boxes if not reader.enabled(a)]
        check(not off, "still disabled after AUTO: %s" % off)
        panels = {p.get_name(): reader.showing(p) for p in reader.of_roles(app, Role.PANEL)}
        check(panels.get("Programmierung") and not panels.get("Terminal") and not panels.get("Hardware Setup"),
              "another panel is shown after AUTO: %s" % panels)
        status = [l.get_name() for l in reader.of_roles(app, Role.LABEL) if l.get_name().startswith("programmiert in ")]
        check(status, "the status bar does not carry AUTO's result")
        texts_after = [Atspi.Text.get_text(t, 0, -1) for t in fields]
        check(texts_after == texts_before, "a field took a text during AUTO: %s, before %s" % (texts_after, texts_before))
        # The same press acts once AUTO is over.
        reader.press(buttons[names.index("Port Setup")])
        xb.wait_for(lambda: any(reader.showing(p) for p in reader.of_roles(app, Role.PANEL)
                                if p.get_name() == "Hardware Setup"),
                    5, "the press on Port Setup after AUTO to show its panel", pump=bench.desk.pump)

        bench.desk.close(win)
        bench.window_ended(window, 10, "on WM_DELETE_WINDOW")
        codes, flash, log = bench.stop_chip(sim, COM)
        blocks = (len(firmware) + 255) // 256
        tail = "; the chip's log ends:\n" + "".join(log.splitlines(True)[-8:])
        count = codes.count
        check(count(0x00) == 1 and count(0x43) == 1,
              "Get %d times, Erase %d times: a press acted%s" % (count(0x00), count(0x43), tail))
        check(count(0x01) == 0 and count(0x02) == 0, "a chip test ran%s" % tail)
        check(count(0x31) == blocks, "Write Memory %d times for %d blocks%s" % (count(0x31), blocks, tail))
        check(count(0x11) in (blocks - 1, blocks), "Read Memory %d times for %d blocks%s" % (count(0x11), blocks, tail))
        check(flash[:len(firmware)] == firmware, "the flash does not hold the image")
        print("%d buttons, %d check boxes and radio buttons pressed, %d drop-downs and %d fields tried "
              "during AUTO, in %.1f s" % (len(buttons), len(choices), len(boxes), len(fields), took))
        print("PASS")
        return 0
    finally:
        if bus:
            end_session_bus(bus)
        bench.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--window", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--shots", help="folder for PNG pictures of the screen")
    args = ap.parse_args()
    for tool in ("Xvfb", "dbus-daemon"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            return 77
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi  # noqa: F401
        import Xlib  # noqa: F401
    except (ImportError, ValueError) as e:
        print("FAIL: %s (scripts/install-deps.sh installs what is needed)" % e)
        return 1
    try:
        return run(args)
    except Fail as e:
        print("FAIL:", e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
