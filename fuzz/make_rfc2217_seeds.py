#!/usr/bin/env python3
"""Writes the seeds of fuzz_rfc2217: a healthy server and the hostile ones
(floods, an endless subnegotiation, options flipped while it does not read,
one that never agrees, one that closes), in the target's input layout:

    [setup] [plan length] [server script ...] [plan, read from the back]

    fuzz/make_rfc2217_seeds.py fuzz/seeds/fuzz_rfc2217

setup: bit 0 tick count near its wrap, bit 1 no DO COM-PORT-OPTION first,
bits 2-4 the flood (0 none, 1 escaped 0xFF, 2 data, 3 NOP, 4 endless SB,
5 DO/DONT flips, 6 WILL/WONT flips, 7 notices with data), bits 5-7 its rate
(256 bytes a millisecond << n), or with no flood bit 5: the server closes
after its script. The script is bursts: a delay code, a length byte and the
bytes. The plan starts with how the server reads (0 all, 1 never, 2 a
trickle, 3 a number of bytes), then steps: an op code and its arguments (see
RunStep in fuzz_rfc2217.cpp).
"""
import os
import sys

IAC, SB, SE, NOP, DO = 255, 250, 240, 241, 253
ACK = 0x79

# op codes of RunStep
IN_QUEUE, READ, WRITE, SET_STATE, LINES, PURGE, WAIT_READABLE, READ_WITHIN = range(8)
SLEEP, ACK_WAIT, ANSWER_WAIT, DRAIN, TERMINAL, GET_COMMANDS, FLUSH, READ_B = range(8, 16)
MS = {0: 0, 1: 1, 5: 2, 30: 3, 100: 4, 300: 5, 1000: 6, 2000: 7}


def burst(delay, data):
    assert delay < 128 and len(data) < 128
    return [delay, len(data)] + list(data)


def seed(setup, script, room, steps):
    """steps: lists of bytes in the order the target reads them."""
    plan = [room]
    for s in steps:
        plan += s
    return bytes([setup, len(plan)] + script + plan[::-1])


def flood(kind, rate):
    return kind << 2 | rate << 5


SEEDS = {
    "healthy": seed(
        0,
        burst(2, [ACK, 0x0B, 0x22, 0, 1, 2, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82, 0x92, ACK])
        + burst(40, b"Moin\r\n\xff\xff!"),
        0,
        [[IN_QUEUE], [GET_COMMANDS], [SLEEP, MS[100]], [READ, 3], [WRITE, 0x0F], [WRITE, 0x03, 1, 2, 3],
         [SET_STATE, 96, 3, 2, 2], [LINES, 3], [PURGE], [ACK_WAIT, MS[30]]],
    ),
    "ff_flood": seed(
        flood(1, 7),
        [],
        0,
        [[ACK_WAIT, MS[1000]], [DRAIN], [TERMINAL], [READ_B, 255], [GET_COMMANDS], [IN_QUEUE]],
    ),
    "data_flood": seed(
        flood(2, 6),
        [],
        0,
        [[IN_QUEUE], [SLEEP, MS[100]], [IN_QUEUE], [READ_WITHIN, MS[300], 0], [TERMINAL], [ANSWER_WAIT, MS[300]]],
    ),
    "endless_sb": seed(
        flood(4, 5),
        [],
        0,
        [[WAIT_READABLE, MS[1000]], [READ_WITHIN, MS[300], 1], [ACK_WAIT, MS[2000]], [GET_COMMANDS]],
    ),
    "option_flips_unread": seed(
        flood(5, 4),
        [],
        1,
        [[IN_QUEUE], [SLEEP, MS[30]], [IN_QUEUE], [WRITE, 0x02, 7, 8], [SET_STATE, 8, 3, 0, 0], [ACK_WAIT, MS[100]]],
    ),
    "nop_flood_trickle_reader": seed(
        flood(3, 3),
        burst(0, [ACK, ACK]),
        2,
        [[WRITE, 0x0F], [FLUSH], [ACK_WAIT, MS[300]], [LINES, 0]],
    ),
    "never_agrees": seed(2, burst(5, [IAC, NOP, ACK]), 0, [[IN_QUEUE]]),
    "closes": seed(
        0x20,
        burst(3, [ACK, IAC, SB, 44, 107, 0x0F, IAC, SE, 0x1F]),
        0,
        [[ACK_WAIT, MS[100]], [SLEEP, MS[5]], [READ, 2], [WRITE, 0x01, 9], [WAIT_READABLE, MS[300]]],
    ),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "fuzz/seeds/fuzz_rfc2217"
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
