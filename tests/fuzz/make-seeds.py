#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/.

Each seed is a valid input or an edge case in the input format that the target's
source describes at its top. Run it from anywhere after changing a format; it
rewrites the seed files named here and leaves other files (regression inputs of
crashes found, named regression-*) alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- map_load: the whole input is the map file -------------------------------

with open(os.path.join(HERE, "..", "..", "levels", "map1.dat"), "rb") as f:
    write("map_load", "level-1", f.read())
write("map_load", "smallest", "0 40 520 40 40 0 0 0 spawn\n")
write("map_load", "crlf-tabs-comments",
      "# comment\r\n\t0\t40\t520\t40\t40\t0\t0\t0\tspawn # spawn\r\n\r\n"
      "1 0 560 800 40 0 0 0 solid\r\n2 +200 -520 40 40 0 0 1 crate\r\n3 340 410 40 60 0 0 0 goal")
write("map_load", "int-limits", "0 -2147483648 2147483647 0 0 -1 +1 0 spawn\n")
write("map_load", "out-of-range", "0 2147483648 520 40 40 0 0 0 spawn\n")
write("map_load", "bad-number", "0 40 520 4o 40 0 0 0 spawn\n")
write("map_load", "too-few-fields", "0 40 520 40 40 0 0 spawn\n")
write("map_load", "negative-size", "0 40 520 -4 40 0 0 0 spawn\n")
write("map_load", "movable-2", "0 40 520 40 40 0 0 2 spawn\n")
write("map_load", "spawn-not-first", "0 0 560 800 40 0 0 0 solid\n1 40 520 40 40 0 0 0 spawn\n")
write("map_load", "second-spawn", "0 40 520 40 40 0 0 0 spawn\n1 40 520 40 40 0 0 0 spawn\n")
write("map_load", "unknown-property", "0 40 520 40 40 0 0 0 spawn\n1 0 0 1 1 0 0 0 lava\n")
write("map_load", "only-comments", "# nothing here\n\n   \n")
write("map_load", "empty", "")
write("map_load", "101-objects",
      "0 40 520 40 40 0 0 0 spawn\n" + "".join("%d 0 0 1 1 0 0 0 solid\n" % i for i in range(1, 101)))
write("map_load", "100-objects",
      "0 40 520 40 40 0 0 0 spawn\n" + "".join("%d 0 0 1 1 0 0 0 solid\n" % i for i in range(1, 100)))
write("map_load", "cr-only", "0 40 520 40 40 0 0 0 spawn\r1 0 560 800 40 0 0 0 solid\r2 200 300 40 40 0 0 1 crate\r")
write("map_load", "range-edges",
      "0 100000 -100000 40 40 0 0 0 spawn\n1 -100000 100000 100000 100000 0 0 0 solid\n"
      "2 -100000 -100000 100000 100000 0 0 1 crate\n3 0 0 100000 1 0 0 0 goal\n")
write("map_load", "spawn-at-int-max", "0 2147483647 520 40 40 0 0 0 spawn\n1 0 560 800 40 0 0 0 solid\n")
write("map_load", "solid-as-wide-as-int",
      "0 40 520 40 40 0 0 0 spawn\n1 2147483600 0 2147483647 40 0 0 0 solid\n")
write("map_load", "nul-and-high-bytes", b"0 40 520 40 40 0 0 0 spawn\n1 0\x00 0 1 1 0 0 0 solid\xff\n")


# ---- server_messages: settings, then steps (join, leave, message, ticks) ------

def join(i):
    return bytes([0, i])


def leave(i, reason=0):
    return bytes([1, i, reason])


def message(sender, text):
    text = text.encode("latin-1")
    return bytes([2, sender, len(text)]) + text


def ticks(n):
    out = b""
    while n > 0:
        out += bytes([3, min(n, 16) - 1])
        n -= 16
    return out


SETTINGS = bytes([0, 4, 59, 0])  # first level, 1 player starts a round, 5 ticks of intermission, refresh every 60
SMALL = bytes([0x81, 2, 9, 0])  # small level, 2 players start a round
write("server_messages", "one-player-moves",
      SETTINGS + join(1) + message(1, "1,right") + ticks(10) + message(1, "1,up") + ticks(30)
      + message(1, "1,left") + ticks(5) + message(1, "1,quit"))
write("server_messages", "spoofed-and-malformed",
      SETTINGS + join(1) + join(2) + message(2, "1,quit") + message(1, "1,Quit") + message(1, "1,left ")
      + message(1, "01,left") + message(1, "1,left,up") + message(1, "7,left") + message(3, "3,up")
      + message(1, "1,\nlog line") + message(1, "") + ticks(20))
write("server_messages", "six-players-and-leaves",
      bytes([5, 4, 9, 3]) + b"".join(join(i) for i in range(1, 8)) + ticks(64) + leave(3, 2)
      + message(4, "4,quit") + join(3) + leave(6, 1) + ticks(64))
write("server_messages", "rounds-won-on-the-small-level",
      SMALL + join(1) + join(2) + b"".join(message(1, "1,right") + ticks(1) for _ in range(30)) + ticks(4)
      + leave(2) + join(2) + b"".join(message(2, "2,right") + ticks(1) for _ in range(30))
      + message(1, "1,quit") + ticks(10))
write("server_messages", "invalid-ids",
      SETTINGS + join(0) + join(0xff) + leave(0xf0) + message(0, "0,left") + message(0xff, "1,up") + ticks(3))


# ---- client_events: client id, player count (bit 7: gRunning), then lines ------

PASS = b"\xff"


def events(client_id, players, running, *lines):
    head = bytes([client_id, players | (0x80 if running else 0)])
    return head + b"".join((l.encode("latin-1") if isinstance(l, str) else l) + b"\n" for l in lines)


write("client_events", "round-of-four",
      events(1, 0, False, "3,4,noplayers", PASS, PASS, "1,3,120,400", "2,0,64,480", "1,1,40,520", PASS, PASS,
             "3,1,win", PASS, PASS, PASS))
write("client_events", "field-edge-cases",
      events(2, 6, True, "1,3,120,400,9", "1,3,,400", "1,3,120", "3,2,quit,later", "3,,win", "3,1,WIN",
             "2,17,300,200", "1", "3", "", "0,1,2,3", "4,1,2,3", "x,1,2,3", "hello", " 1, 2, 0042,-7",
             "1,2,12x,+5", PASS, PASS, PASS))
write("client_events", "out-of-range-ids",
      events(7, 3, True, "1,0,1,1", "1,7,1,1", "1,-1,1,1", "2,100,1,1", "2,-1,1,1", "1,2147483648,1,1",
             "2,99,-2147483649,99999999999", "3,7,noplayers", "3,-1,noplayers", "3,0,win", PASS, PASS, PASS))
write("client_events", "full-slot-buffers",
      events(3, 2, True, *["1,%d,%d,%d" % (i % 6 + 1, i, i) for i in range(8)],
             *["3,%d,quit" % i for i in range(12)], PASS, "3,5,noplayers", PASS, PASS))
write("client_events", "direct-run-event",
      events(2, 6, True, b"\xfe", b"\xfe\x01", b"\xfe\x001,2,3", b"\xfe\xff1,2,3", b"\xfe\x041,2,3",
             b"\xfe\x012,10,20", b"\xfe\x0399,noplayers", b"\xfe\x022,1,1"))
write("client_events", "win-in-start-state",
      events(0, 2, False, "1,1,10,10", "3,1,win", PASS, PASS, PASS, "3,6,noplayers", PASS))


# ---- transport_client: records of flags, size, datagram bytes -----------------
# Flags: 0x01 magic and version, 0x02 session token and id, 0x04 sequence relative
# to the newest seen (offset 4, signed 16 bits), 0x08 text length from the size,
# 0x10 reliable number relative to the next due (offset 20, signed byte),
# 0x20 no control character in the text, 0x40 kind = byte 3 % 11 + 1; 0x80: the
# bytes go out with send_data instead. Session tokens are 64 bits, the handshake
# 40 bytes (the id at 32).

def record(flags, datagram):
    return bytes([flags]) + struct.pack(">H", len(datagram)) + datagram


def datagram(kind, seq_delta=1, text=b"", reliable_delta=None, token=0, cid=0, length=None, size=None):
    head = b"CS\x01" + bytes([kind]) + struct.pack(">hH", seq_delta, 0)
    session = struct.pack(">QBBH", token, cid, 0, len(text) if length is None else length)
    body = b"" if reliable_delta is None else struct.pack(">bxxx", reliable_delta)
    out = head + session + body + text
    if size is not None:
        out = (out + b"\0" * size)[:size]
    return out


SESSION = 0x0f       # magic, session, relative sequence, length
RELIABLE = 0x1f      # the same and a relative reliable number
write("transport_client", "session-traffic",
      record(SESSION, datagram(6, text=b"1,3,120,400"))
      + record(RELIABLE, datagram(7, text=b"3,4,noplayers", reliable_delta=0))
      + record(RELIABLE, datagram(7, text=b"3,4,noplayers", reliable_delta=-1))
      + record(RELIABLE, datagram(7, text=b"3,1,win", reliable_delta=1))
      + record(RELIABLE, datagram(7, text=b"3,2,quit", reliable_delta=0))
      + record(SESSION, datagram(9))
      + record(SESSION, datagram(6, seq_delta=0, text=b"1,3,130,400"))
      + record(SESSION, datagram(6, seq_delta=-5, text=b"1,3,140,400")))
write("transport_client", "drops",
      record(0x0d, datagram(6, text=b"1,1,1,1", token=0xdeadbeef, cid=1))
      + record(SESSION, datagram(8, size=24))
      + record(SESSION, datagram(10))
      + record(SESSION, datagram(6, text=b"1,3,1\x002,4"))
      + record(SESSION, datagram(6, text=b"1,3,120,400", length=5))
      + record(SESSION, datagram(6, text=b"3,1,win\n3,2,win"))
      + record(SESSION, datagram(6, text=b"\x1b[2J\x7f"))
      + record(0x07, datagram(4, size=40))
      + record(0x07, datagram(1, size=39))
      + record(0x00, b"CS\x02\x06" + b"\0" * 16)
      + record(0x00, b"XS\x01\x06" + b"\0" * 16)
      + record(0x01, b"CS\x01\x0c" + b"\0" * 16)
      + record(0x00, b"CS\x01\x06\0")
      + record(0x00, b"")
      + record(SESSION, datagram(6, text=b"x" * 1201))
      + record(0x00, b"\0" * 1229))
write("transport_client", "send-data",
      record(0x80, b"3,left") + record(0x80, b"") + record(0x80, b"2,up\0ignored") + record(0x80, b"z" * 1200)
      + record(0x80, b"3,1,win\nforged") + record(0x80, b"tab\there")
      + record(0x80, b"z" * 1201) + record(SESSION, datagram(6, text=b"1,3,120,400")) + record(0x80, b"3,quit"))
write("transport_client", "long-and-empty-texts",
      record(SESSION, datagram(6, text=b"y" * 1200))
      + record(RELIABLE, datagram(7, text=b"z" * 1200, reliable_delta=0))
      + record(SESSION, datagram(6, text=b""))
      + record(RELIABLE, datagram(7, text=b"", reliable_delta=0))
      + record(SESSION, datagram(6, seq_delta=32767, text=b"2,0,64,480")))
# An UNKNOWN in the session's name: the client restores the session (the server
# side of the target serves the handshake), then takes traffic with the new token.
write("transport_client", "unknown-session-restores",
      record(SESSION, datagram(6, text=b"1,3,120,400"))
      + record(0x0f, datagram(11))
      + record(SESSION, datagram(6, text=b"1,3,130,400"))
      + record(RELIABLE, datagram(7, text=b"3,4,noplayers", reliable_delta=0))
      + record(0x0d, datagram(11, token=0x1234, cid=1)))


# ---- transport_server: client slots, then steps ---------------------------------
# 0 k n: join request; 1 k n c [8]: join response; 2 k s f z..: a datagram from
# socket k stamped with session s (flags as for transport_client, 0x10 = ACK value
# relative to the newest reliable number queued); 3 s r z: send; 4 r z: broadcast;
# 5 k n: a whole join.

def whole_join(k, n):
    return bytes([5, k, n])


def raw(k, s, flags, datagram_bytes):
    return bytes([2, k, s, flags]) + struct.pack(">H", len(datagram_bytes)) + datagram_bytes


def send(s, reliable, z):
    return bytes([3, s, 1 if reliable else 0, z])


def ack(delta=0):
    return datagram(8, text=b"", reliable_delta=delta)


def broadcast(reliable, z):
    return bytes([4, 1 if reliable else 0, z])


write("transport_server", "sessions-and-messages",
      bytes([5]) + whole_join(0, 1) + whole_join(1, 2)
      + raw(0, 1, 0x0f, datagram(6, text=b"1,left")) + raw(0, 1, 0x0f, datagram(6, seq_delta=0, text=b"1,right"))
      + raw(1, 2, 0x0f, datagram(6, text=b"2,up")) + raw(0, 1, 0x0f, datagram(9))
      + send(1, True, 13) + send(1, False, 11) + raw(0, 1, 0x1f, ack(0))
      + broadcast(True, 9) + raw(1, 2, 0x1f, ack(-1)) + raw(1, 2, 0x1f, ack(0))
      + raw(0, 1, 0x0f, datagram(6, text=b"1,quit")) + raw(0, 1, 0x0f, datagram(10)) + send(1, False, 5))
write("transport_server", "spoofing",
      bytes([5]) + whole_join(0, 1) + whole_join(1, 2)
      + raw(1, 1, 0x0f, datagram(6, text=b"1,quit")) + raw(0, 3, 0x0f, datagram(6, text=b"3,left"))
      + raw(2, 1, 0x0f, datagram(10)) + raw(0, 1, 0x0d, datagram(6, text=b"1,left", token=0x12345678, cid=1))
      + raw(3, 4, 0x0d, datagram(9, token=0x5eed, cid=4)) + raw(3, 4, 0x0d, datagram(10, token=0x5eed, cid=4))
      + bytes([1, 3, 7, 0]) + b"\x13\x37\x13\x37\x13\x37\x13\x37" + bytes([1, 4, 9, 1])
      + bytes([0, 3, 7]) + bytes([1, 3, 8, 1]))
write("transport_server", "full-server-and-rejoins",
      bytes([0]) + whole_join(0, 1) + whole_join(1, 2) + whole_join(0, 1) + whole_join(0, 3)
      + raw(0, 1, 0x0f, datagram(10)) + whole_join(1, 2) + bytes([0, 1, 2]) + bytes([1, 1, 2, 1])
      + bytes([1, 0, 1, 1]) + bytes([1, 0, 3, 1]))
write("transport_server", "malformed",
      bytes([5]) + whole_join(0, 1)
      + raw(0, 1, 0x00, b"\0" * 1229) + raw(0, 1, 0x00, b"CS\x01\x06\0")
      + raw(0, 0, 0x01, datagram(1, size=39)) + raw(0, 0, 0x01, datagram(2, size=40))
      + raw(0, 1, 0x0f, datagram(7, text=b"3,1,win", reliable_delta=0))
      + raw(0, 1, 0x0f, datagram(11)) + raw(0, 1, 0x0f, datagram(6, text=b"1,l\0ft"))
      + raw(0, 1, 0x0f, datagram(6, text=b"1,left\n1,quit")) + raw(0, 1, 0x0f, datagram(6, text=b"1,\x7f"))
      + raw(0, 1, 0x07, datagram(6, text=b"1,left", length=3)) + raw(0, 1, 0x0f, datagram(8, size=20))
      + raw(4, 0, 0x01, datagram(1, size=40)) + raw(0, 1, 0x0f, datagram(6, text=b"y" * 1201))
      + raw(0, 1, 0x00, b""))
write("transport_server", "reliable-queue-full",
      bytes([5]) + whole_join(0, 1) + b"".join(send(1, True, i % 64) for i in range(66))
      + raw(0, 1, 0x1f, ack(-30)) + send(1, True, 1) + raw(0, 1, 0x1f, ack(0)) + send(1, True, 254)
      + send(1, True, 255) + broadcast(False, 255) + broadcast(False, 254))

# A join against hostile replies: 0xff, then records of flags (0x01 magic and
# version, 0x02 the request's nonce, 0x40 kind % 11 + 1), size and bytes.


def reply(kind, seq=1, cookie=0, token=0, last=0, size=40, flags=0x03):
    body = b"CS\x01" + bytes([kind]) + struct.pack(">IQQQB", seq, 0, cookie, token, last)
    body = (body + b"\0" * size)[:size]
    return bytes([flags, size]) + body


write("transport_client", "join-ignores-bad-replies",
      b"\xff" + reply(4, token=9, last=0) + reply(4, token=9, last=7) + reply(5, last=1, flags=0x01)
      + reply(2, cookie=0x1122334455667788) + reply(6, last=1) + reply(4, last=2, size=39)
      + reply(5, last=1, size=41) + reply(1, last=1))
write("transport_client", "join-refused-full", b"\xff" + reply(5, last=1))
write("transport_client", "join-refused-other", b"\xff" + reply(2, cookie=5) + reply(5, last=0))
write("transport_client", "join-accepted",
      b"\xff" + reply(4, seq=77, token=0xabcdef0123456789, last=3) + reply(5, last=1))
