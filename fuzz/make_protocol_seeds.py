#!/usr/bin/env python3
"""Writes the seeds of fuzz_protocol: a few exchanges with a healthy chip and
a few with a faulty one, in the target's input layout (the chip's answers
from the front, the plan of steps from the back; see fuzz_protocol.cpp).

    fuzz/make_protocol_seeds.py fuzz/seeds/fuzz_protocol

Each host write call takes one answer: a control byte whose low two bits
count the runs, each run a delay code, a length byte and its bytes. The seeds
follow the host's write calls as they are today; should the protocol group
its bytes into fewer writes, the seeds stay valid inputs, only less apt.
"""
import os
import sys

ACK, NACK = 0x79, 0x1F


def silent():
    return [0x00]


def answer(*runs):
    """runs: (delay_ms, bytes); delays below 128 ms are taken as they are."""
    out = [len(runs)]
    for delay, data in runs:
        if delay < 128:
            code = delay
        elif delay % 100 == 0 and delay // 100 < 64:
            code = 192 + delay // 100
        else:
            raise ValueError(delay)
        out += [code, len(data)] + list(data)
    return out


def ack(delay=1):
    return answer((delay, [ACK]))


def silent_n(n):
    return silent() * n


def seed(answers, plan):
    """plan: the bytes in the order the target takes them."""
    setup = [0x00, 0x00, 0x10, 0x00, 0x00, 1, 4]  # setup, epoch (4), reset, boot
    return bytes(answers) + bytes(reversed(setup + plan))


CONNECT, GETCMD, GETVER, GETID, READ, WRITE = 0, 2, 3, 4, 5, 6
EXTERASE, WUNPROT, RUNPROT, ERASECHIP, BLANK = 8, 9, 10, 152, 16
GET_REPLY = [ACK, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x44, 0x63, 0x73,
             0x82, 0x92, ACK]

SEEDS = {
    # Sync on the first 0x7F, then Get with its fifteen bytes.
    "connect_get": seed(
        silent() + ack(4) + silent() + answer((2, GET_REPLY)),
        [CONNECT, GETCMD]),
    # Get Version and Get ID as an F103 answers them.
    "version_id": seed(
        silent() + silent() + answer((1, [ACK, 0x22, 0x00, 0x00, ACK]))
        + silent() + answer((1, [ACK, 0x01, 0x04, 0x10, ACK])),
        [GETVER, GETID]),
    # Read Memory of four bytes at the flash start.
    "read4": seed(
        silent() + silent() + ack() + silent_n(4) + ack() + silent()
        + answer((1, [ACK, 0xDE, 0xAD, 0xBE, 0xEF])),
        [READ, 1, 0, 0, 3]),
    # Write Memory of eight bytes; the chip answers 0x00 before its ACK.
    "write8": seed(
        silent() + silent() + ack() + silent_n(4) + ack() + silent() + silent()
        + answer((20, [0x00, ACK])),
        [WRITE, 1, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 7]),
    # The whole erase: sync, Get listing Extended Erase, global erase.
    "erase_chip": seed(
        silent() + ack(3) + silent() + answer((2, GET_REPLY))
        + silent() + ack() + silent() + silent() + ack(30),
        [ERASECHIP, 0, 0, 1]),
    # Two pages erased one by one, the second slowly.
    "erase_pages": seed(
        silent() + silent() + ack() + silent_n(4) + ack(25)
        + silent() + ack() + silent_n(4) + answer((100, [0x00]), (1900, [ACK])),
        [EXTERASE, 4, 2]),
    # Write Unprotect refused; Readout Unprotect whose second ACK takes 2.5 s.
    "unprotect": seed(
        silent() + silent() + answer((3, [NACK]))
        + silent() + answer((2, [ACK]), (2500, [ACK])),
        [WUNPROT, RUNPROT]),
    # A chip that sends noise and is cut off mid-reply: sync only on the
    # third 0x7F with NACK, then a Get reply that stops after four bytes.
    "noise": seed(
        answer((0, [0x00, 0xFF, 0x55])) + answer((5, [0x00])) + silent()
        + answer((10, [NACK])) + silent() + answer((2, GET_REPLY[:4])),
        [CONNECT, GETCMD]),
    # A blank check over 512 bytes: two blocks of erased flash.
    "blank": seed(
        silent() + ack() + silent() + answer((2, GET_REPLY))
        + (silent() + ack() + silent_n(4) + ack() + silent()
           + [2, 1, 1, ACK, 1, 0x80 | 63, 0xFF]) * 2,
        [BLANK, 8]),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "seeds", "fuzz_protocol")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
