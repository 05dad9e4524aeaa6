#!/usr/bin/env python3
"""Writes a PCBOARD.SYS (128 bytes) and a USERS file of 400-byte records, laid
out as PCBoard 14.x writes them, for trying and testing the door's PCB reader.

    python3 tools/make_pcboard_fixtures.py [DIRECTORY]

DIRECTORY defaults to examples/dropfiles/pcb. The caller is record 3 of USERS.
Offsets count from 0; integers are 16-bit little-endian; text fields are
blank-padded without a length byte.
"""
import os
import struct
import sys


def field(text, width):
    data = text.encode("cp437")
    assert len(data) <= width, text
    return data + b" " * (width - len(data))


def pcboard_sys(name, first, record, minutes_left, node, port, speed):
    rec = b"".join([
        b"-1",                        # 0  display on
        b" 0",                        # 2  printer off
        b" 0",                        # 4  page bell off
        b"-1",                        # 6  caller alarm on
        b" ",                         # 8  sysop next: none
        b"-1",                        # 9  error-corrected connection (offset 10 "1")
        b"Y",                         # 11 graphics: Y ANSI, N none, 7 7-bit
        b"A",                         # 12 node chat: available
        field("38400", 5),            # 13 DTE port speed
        field(speed, 5),              # 18 connect speed, "Local" on a local call
        struct.pack("<h", record),    # 23 caller's record in USERS, from 1
        field(first, 15),             # 25 first name
        field("SECRET", 12),          # 40 password
        struct.pack("<h", 845),       # 52 logon, minutes since midnight
        struct.pack("<h", 5),         # 54 minutes used
        field("14:05", 5),            # 56 logon time
        struct.pack("<h", 60),        # 61 minutes allowed per call
        struct.pack("<h", 2048),      # 63 K bytes allowed
        bytes([0]),                   # 65 conference
        bytes(5),                     # 66 conferences joined
        bytes(5),                     # 71 conferences scanned
        struct.pack("<h", 0),         # 76 conference added minutes
        struct.pack("<h", 0),         # 78 upload credit minutes
        field("", 4),                 # 80 language
        field(name, 25),              # 84 full name
        struct.pack("<h", minutes_left),  # 109 minutes left
        bytes([node]),                # 111 node number
        field("04:30", 5),            # 112 event time
        b" 0",                        # 117 event active
        b" 0",                        # 119 slide event
        bytes(4),                     # 121 memorized message number
        str(port).encode(),           # 125 COM port digit, "0" local
        b" ",                         # 126 reserved
        b"Y",                         # 127 caller uses ANSI
    ])
    assert len(rec) == 128, len(rec)
    return rec


def users_record(name, city, phone, voice, security):
    rec = b"".join([
        field(name, 25),              # 0   name
        field(city, 24),              # 25  city
        field("SECRET", 12),          # 49  password
        field(phone, 13),             # 61  business / data phone
        field(voice, 13),             # 74  home / voice phone
        field("261220", 6),           # 87  last date on, YYMMDD
        field("14:05", 5),            # 93  last time on
        b"N",                         # 98  expert
        b"Z",                         # 99  protocol
        bytes([0]),                   # 100 packed flags
        field("261219", 6),           # 101 last directory scan
        bytes([security]),            # 107 security level
        struct.pack("<h", 12),        # 108 times on
        bytes([23]),                  # 110 page length
        struct.pack("<h", 2),         # 111 files uploaded
        struct.pack("<h", 9),         # 113 files downloaded
        bytes(8),                     # 115 bytes downloaded today
        field("", 30),                # 123 comment 1
        field("", 30),                # 153 comment 2
        struct.pack("<h", 0),         # 183 minutes used today
        field("991231", 6),           # 185 registration expires
        bytes([10]),                  # 191 security when expired
        bytes(5),                     # 192 conferences registered
        bytes(8),                     # 197 bytes downloaded
        bytes(8),                     # 205 bytes uploaded
        b" ",                         # 213 delete flag
        bytes(160),                   # 214 last message read, 40 conferences
        bytes(26),                    # 374 reserved
    ])
    assert len(rec) == 400, len(rec)
    return rec


USERS = [
    ("SYSOP", "MARROW GATE, OR", "503-555-0100", "503-555-0101", 110),
    ("GUEST", "", "", "", 10),
    ("BARBARA LISKOV", "LOS ANGELES, CA", "617-555-0134", "617-555-0135", 60),
    ("EDSGER DIJKSTRA", "NUENEN", "040-555-0188", "040-555-0189", 30),
]


def write_whole(path, data):
    """Replaces the file in one step, so that a door or test reading it at the
    same moment sees the old file or the new one, never a part."""
    tmp = "%s.%d.tmp" % (path, os.getpid())
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "examples", "dropfiles", "pcb")
    os.makedirs(out, exist_ok=True)
    write_whole(os.path.join(out, "PCBOARD.SYS"),
                pcboard_sys("BARBARA LISKOV", "BARBARA", 3, 45, 2, 1, "9600"))
    write_whole(os.path.join(out, "USERS"), b"".join(users_record(*user) for user in USERS))


if __name__ == "__main__":
    main()
