#!/usr/bin/env python3
"""Fake cluster peers that break the protocol on purpose, for the fault tests.

  fake_peer.py master tcp|udp <base port> <case>
      plays the master of a two-node cluster against one real slave (node 1)
      and sends it something bad; prints what it saw, ends when the slave
      has gone (or after its own deadline).
  fake_peer.py strays <base port>
      knocks on a real TCP master's channel -2 with connections that must
      not become slaves: bad ids, a short id, a silent connection, a
      duplicate of an id.
  fake_peer.py udp-strays <base port>
      sends a real UDP master's channel -2 bad ids and a datagram that is no
      id, then keeps sending junk to its channels -3 and -1 from an address
      that is no node, until it is ended.

Numbers are in host byte order, as the runtime sends them. Every wait has a
deadline; the script never outlives the test.
"""
import select
import socket
import struct
import sys
import time

DEADLINE = time.monotonic() + 60
SLOW_PASS_SECONDS = 3.0
FRAME_BYTES = 2312
SLOT = {-4: 0, -3: 1, -2: 2, -1: 3}


def left():
    return max(0.1, DEADLINE - time.monotonic())


def say(*words):
    print(*words, flush=True)


def recv_exactly(conn, n):
    data = b""
    while len(data) < n:
        conn.settimeout(left())
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError("peer closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def frame_record(buttons=0, valuators=0):
    sensors = b"\0" * 1280
    controller = struct.pack("=II", buttons, valuators) + b"\0" * 256
    navigation = struct.pack("=16f", *[1.0 if i % 5 == 0 else 0.0 for i in range(16)])
    time_and_devices = struct.pack("=f", 1.5) + b"\0" * 700
    record = sensors + controller + navigation + time_and_devices
    assert len(record) == FRAME_BYTES
    return record


def header(kind, ident, size):
    return struct.pack("=III", kind, ident & 0xFFFFFFFF, size)


def wait_until_closed(conn):
    """The slave's end of the connection goes away when its process ends."""
    try:
        while time.monotonic() < DEADLINE:
            conn.settimeout(left())
            if not conn.recv(4096):
                say("SLAVE GONE")
                return
    except (ConnectionResetError, socket.timeout, OSError):
        say("SLAVE GONE")


class TcpMaster:
    def __init__(self, base):
        self.listeners = {}
        for channel in (-2, -3, -1):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("0.0.0.0", base + SLOT[channel]))
            s.listen(4)
            self.listeners[channel] = s
        self.conns = {}

    def accept(self, channel):
        listener = self.listeners[channel]
        listener.settimeout(left())
        conn, _ = listener.accept()
        ident = struct.unpack("=i", recv_exactly(conn, 4))[0]
        say("JOINED channel %d id %d" % (channel, ident))
        self.conns[channel] = conn
        return conn

    def send(self, channel, data):
        self.conns[channel].sendall(data)

    def recv(self, channel, n):
        return recv_exactly(self.conns[channel], n)

    def closed(self, channel):
        wait_until_closed(self.conns[channel])


class UdpMaster:
    def __init__(self, base, echoes=1):
        self.socks = {}
        self.slave = {}
        self.echoes = echoes
        for channel in (-2, -3, -1):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("0.0.0.0", base + SLOT[channel]))
            self.socks[channel] = s

    def accept(self, channel):
        s = self.socks[channel]
        while True:
            data, address = self.datagram(channel)
            if len(data) == 4:
                # The answer is an empty datagram. Where a slave's id was
                # sent again before the answer came, a master may answer it
                # twice.
                for _ in range(self.echoes):
                    s.sendto(b"", address)
                self.slave[channel] = address
                say("JOINED channel %d id %d" % (channel, struct.unpack("=i", data)[0]))
                return

    def datagram(self, channel):
        s = self.socks[channel]
        while True:
            s.settimeout(left())
            data, address = s.recvfrom(70000)
            if data:  # empty datagrams: a slave's word that it heard us, or its probes
                return data, address

    def send(self, channel, data):
        self.socks[channel].sendto(data, self.slave[channel])

    def recv(self, channel, n):
        data, _ = self.datagram(channel)
        return data

    def closed(self, channel):
        # A closed port answers with an ICMP error to the next datagram,
        # which a connected socket reports.
        s = self.socks[channel]
        s.connect(self.slave[channel])
        try:
            while time.monotonic() < DEADLINE:
                s.send(b"")
                s.settimeout(0.2)
                try:
                    s.recv(70000)
                except socket.timeout:
                    pass
        except ConnectionRefusedError:
            say("SLAVE GONE")


def play_master(transport, base, case):
    if transport == "tcp":
        m = TcpMaster(base)
    else:
        m = UdpMaster(base, echoes=2 if case == "double-echo" else 1)
    if case == "double-echo":
        case = "controller-count"  # the slave must get that far
    m.accept(-2)
    if case == "sensor-count":
        m.send(-2, struct.pack("=I", 1000))
        m.closed(-2)
        return
    m.send(-2, struct.pack("=I", 2))
    m.accept(-3)
    m.accept(-1)
    if case in ("half-frame", "controller-count", "oversize-datagram"):
        assert m.recv(-1, 1) == b"x"  # the start barrier
        m.send(-1, b"x")
        if case == "half-frame":
            m.send(-1, frame_record()[:1000])
            say("SENT HALF")
            m.conns[-1].close()  # the other channels stay open until the slave has gone
            m.closed(-3)
            return
        if case == "controller-count":
            m.send(-1, frame_record(buttons=1000))
        else:
            m.send(-1, frame_record() + b"\0" * 700)
        m.closed(-1)
        return
    if case == "unknown-id-then-huge-size":
        m.send(-3, header(1, 999, 10))
        first = m.recv(-3, 1)
        m.send(-3, b"0123456789")
        second = m.recv(-3, 1)
        say("ACKS %r %r" % (first, second))
        m.send(-3, header(1, 1, 2 ** 31))
        m.closed(-3)
        return
    if case == "slow-pass":
        # One frame, then display data that takes three times the slave's
        # peer timeout to arrive (the frame exchange waits meanwhile, as a
        # real master's does during a long pass), then the last frame.
        assert m.recv(-1, 1) == b"x"  # the start barrier
        m.send(-1, b"x")
        m.send(-1, frame_record())
        assert m.recv(-1, 1) == b"x"
        m.send(-1, b"x")
        size, pieces = 100000, 20
        m.send(-3, header(1, 4, size))
        assert m.recv(-3, 1) == b"a"
        data = bytes(i * 7 % 256 for i in range(size))
        for i in range(pieces):
            m.send(-3, data[i * size // pieces:(i + 1) * size // pieces])
            time.sleep(SLOW_PASS_SECONDS / pieces)
        assert m.recv(-3, 1) == b"a"
        say("SLOW PASS TAKEN")
        m.send(-1, frame_record())
        assert m.recv(-1, 1) == b"x"
        m.send(-1, b"q")  # the run ends with this frame
        say("RELEASED LAST FRAME")
        m.closed(-1)
        return
    if case == "type-7":
        m.send(-3, header(7, 0, 0))
        m.closed(-3)
        return
    raise SystemExit("unknown case " + case)


def connect(base):
    s = socket.create_connection(("127.0.0.1", base + SLOT[-2]), timeout=left())
    return s


def closed_by_master(s, seconds):
    s.settimeout(seconds)
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def strays(base):
    # The master may not be listening yet: knock until it is.
    while True:
        try:
            first = connect(base)
            break
        except ConnectionRefusedError:
            time.sleep(0.1)
    for name, payload in (("id 7", struct.pack("=i", 7)), ("id 0", struct.pack("=i", 0)),
                          ("id -1", struct.pack("=i", -1)), ("short", b"\1\0")):
        s = first if name == "id 7" else connect(base)
        s.sendall(payload)
        if name == "short":
            s.close()
            say("STRAY short sent and closed")
            continue
        say("STRAY %s %s" % (name, "closed" if closed_by_master(s, 10) else "kept"))
    silent = connect(base)
    say("STRAY silent %s" % ("closed" if closed_by_master(silent, 20) else "kept"))


def udp_strays(base):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for payload in (struct.pack("=i", 7), struct.pack("=i", 0), struct.pack("=i", -1), b"\1\2\3"):
        s.sendto(payload, ("127.0.0.1", base + SLOT[-2]))
    say("STRAYS SENT")
    junk = b"x" * FRAME_BYTES
    while time.monotonic() < DEADLINE:
        for channel in (-3, -1):
            s.sendto(junk, ("127.0.0.1", base + SLOT[channel]))
            s.sendto(b"x", ("127.0.0.1", base + SLOT[channel]))
        time.sleep(0.02)


def main():
    if sys.argv[1] == "master":
        play_master(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif sys.argv[1] == "strays":
        strays(int(sys.argv[2]))
    elif sys.argv[1] == "udp-strays":
        udp_strays(int(sys.argv[2]))
    say("DONE")


if __name__ == "__main__":
    main()
