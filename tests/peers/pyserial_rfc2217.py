#!/usr/bin/python3
"""pySerial's RFC 2217 client against brennwerk-sim --rfc2217 (URL as the one
argument), with the simulator's default wiring: reset held while DTR is set,
bootloader selected while RTS is cleared. Prints OK and exits 0 when all
checks pass; the first failed check is printed and ends it with 1."""
import sys
import time

import serial

FLASH = 0x08000000


def check(cond, what):
    if not cond:
        print("FAIL: " + what)
        sys.exit(1)


def main():
    port = serial.serial_for_url(sys.argv[1], baudrate=9600, parity=serial.PARITY_EVEN, timeout=2)

    def read(n, what):
        data = port.read(n)
        check(len(data) == n, "%s: %d of %d bytes" % (what, len(data), n))
        return data

    def ack(what):
        check(read(1, what) == b"\x79", what + ": no ACK")

    def reset(bootloader):
        port.rts = not bootloader
        port.dtr = True
        time.sleep(0.02)
        port.dtr = False
        time.sleep(0.1)

    def address(a):
        b = a.to_bytes(4, "big")
        port.write(b + bytes([b[0] ^ b[1] ^ b[2] ^ b[3]]))

    def read_memory(a, n):
        port.write(b"\x11\xee")
        ack("Read Memory")
        address(a)
        ack("Read Memory address")
        port.write(bytes([n - 1, (n - 1) ^ 0xFF]))
        ack("Read Memory count")
        return read(n, "Read Memory data")

    # Two resets into the bootloader: a fresh chip answers the sync with ACK
    # both times (one that was not reset would say NACK the second time).
    for attempt in (1, 2):
        reset(True)
        port.reset_input_buffer()
        port.write(b"\x7f")
        check(port.read(1) == b"\x79", "sync %d: no ACK" % attempt)

    port.write(b"\x00\xff")
    ack("Get")
    n = read(1, "Get count")[0]
    rest = read(n + 2, "Get list")
    check(rest[0] == 0x22 and 0x31 in rest[1:-1] and rest[-1] == 0x79, "Get reply %r" % rest)

    # Erased flash is all 0xFF, the byte Telnet escapes.
    check(read_memory(FLASH, 256) == b"\xff" * 256, "erased flash does not read as 0xFF")

    data = bytes([0xFF, 0x00, 0xFF, 0xFF, 0x7F, 0x79, 0x1F, 0xFE]) * 4
    port.write(b"\x31\xce")
    ack("Write Memory")
    address(FLASH)
    ack("Write Memory address")
    body = bytes([len(data) - 1]) + data
    xor = 0
    for b in body:
        xor ^= b
    port.write(body + bytes([xor]))
    ack("Write Memory data")
    check(read_memory(FLASH, len(data)) == data, "flash does not read back what was written")

    # Reset with the boot-mode line released: the application starts, greets
    # and echoes.
    port.reset_input_buffer()
    reset(False)
    line = port.read_until(b"\r\n")
    check(line == b"Brennwerk virtual chip\r\n", "greeting %r" % line)
    port.write(b"\xff\x00\xffA")
    check(read(4, "echo") == b"\xff\x00\xffA", "echo differs")
    port.close()
    print("OK")


main()
