#!/usr/bin/env python3
"""Sends malformed packets of networked users to a multicast group, then one
well-formed state packet that announces 40 sensors, 40 buttons and 40
valuators (the receiver keeps 32 of each).

    malformed_packets.py <group> <state port> <app port>

Only for the private network namespace of a test: the time-to-live is 1 and
the group is routed through loopback there."""
import socket
import struct
import sys
import time

group, state_port, app_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
stranger = struct.pack("=II", 0x0A000001, 4242)
other = struct.pack("=II", 0x0A000002, 4343)


def state(ident, sensors, present, buttons=2, valuators=2, type_=1):
    body = ident + bytes([type_, sensors])
    body += b"".join(struct.pack("=6f", i, 1, 2, 3, 4, 5) for i in range(present))
    body += bytes([buttons]) + bytes(range(1, buttons + 1))
    body += bytes([valuators]) + bytes([255 - i for i in range(valuators)])
    return body


malformed_state = [
    b"",                                   # nothing at all
    b"\x01\x02\x03",                       # shorter than an id
    stranger,                              # id without a type
    stranger + b"\x01",                    # no sensor count
    state(other, 3, 1),                    # more sensors announced than sent
    state(other, 1, 1)[:-1],               # valuators cut short
    stranger + b"\x09",                    # unknown type: no user
    other + b"\x02",                       # exit of a copy never seen: no user
    state(other, 1, 1) + b"\x00" * 5000,   # longer than any packet: truncated
]
malformed_app = [b"", b"\x01" * 8, b"\x02" * 5000]  # too short, too short, too long

out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
out.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
out.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
for packet in malformed_state:
    try:
        out.sendto(packet, (group, state_port))
    except OSError as e:  # a datagram too large to send at all
        print("not sent:", e)
for packet in malformed_app:
    try:
        out.sendto(packet, (group, app_port))
    except OSError as e:
        print("not sent:", e)
# A newer copy's packets of a type this one does not know, many of them: a
# few are warned about, the rest only counted.
for _ in range(50):
    out.sendto(stranger + b"\x0a", (group, state_port))
time.sleep(0.2)
for _ in range(20):
    out.sendto(state(stranger, 40, 40, 40, 40), (group, state_port))
    time.sleep(0.05)
print("sent")
