#!/usr/bin/env python3
"""Plays a Linux BBS's part for the door, the way the packages start native
doors: writes the drop file into a node directory, makes the caller's
connection (a socket pair), starts the door with it (as a handle named in
DOOR32.SYS, or as standard input and output) and acts as the caller: waits
for the banner and the question, answers, and checks that the door ends with
exit code 0 after the caller's "n".

    python3 tools/play_bbs.py door32-socket          # Synchronet, WWIV 5 (socket handle)
    python3 tools/play_bbs.py door32-stdio --utf8    # Mystic, Talisman (standard I/O)
    python3 tools/play_bbs.py --list

The exit status is 0 when the call went as it should; otherwise the caller's
transcript is printed.
"""
import argparse
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


def door32_sys(comm, handle, rate, emulation=1):
    return [str(comm), str(handle), str(rate), "Marrowgate BBS", "7", "Grace Hopper",
            "Amazing Grace", "110", "45", str(emulation), "1"]


def door_sys():
    lines = ["COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "Grace Hopper",
             "Arlington, VA", "703-555-0142", "703-555-0142", "pw", "110", "12",
             "01/01/26", "2700", "45", "GR", "25", "Y", "", "", "", "", "0", "0", "0",
             "0", "0", "", "", "", "", "Amazing Grace", "10:00", "Y"]
    return lines


# name: (what it stands for, drop file, its lines, how the caller is handed
# over, the drop file's handle is the socket, telnet on the wire, DOOR_COM1)
STARTS = {
    "door32-socket": ("DOOR32.SYS comm type 2: the telnet socket as handle (Synchronet, WWIV 5, Mystic)",
                      "DOOR32", "DOOR32.SYS", lambda fd: door32_sys(2, fd, 38400), "handle", True, None),
    "door32-serial": ("DOOR32.SYS comm type 1: a raw line as handle",
                      "DOOR32", "DOOR32.SYS", lambda fd: door32_sys(1, fd, 0), "handle", False, None),
    "door32-stdio": ("DOOR32.SYS comm type 0, caller on standard input and output (Talisman, Mystic)",
                     "DOOR32", "DOOR32.SYS", lambda fd: door32_sys(0, 0, 0), "stdio", False, "stdio"),
    "door32-nohandle": ("DOOR32.SYS comm type 2 with handle -1, caller on standard I/O (ENiGMA io: stdio)",
                        "DOOR32", "DOOR32.SYS", lambda fd: door32_sys(2, -1, 0), "stdio", False, "stdio"),
    "doorsys-stdio": ("DOOR.SYS naming COM1, caller on standard input and output",
                      "GAP", "DOOR.SYS", lambda fd: door_sys(), "stdio", False, "stdio"),
}


class Caller:
    """The caller's terminal end: takes telnet commands out and agrees to
    binary and suppress-go-ahead, refuses the rest."""

    def __init__(self, sock, telnet, utf8):
        self.sock, self.telnet, self.utf8 = sock, telnet, utf8
        self.raw = bytearray()   # every data byte received
        self.state, self.cmd = 0, 0

    def _decode(self, data):
        out, reply = bytearray(), bytearray()
        for b in data:
            if self.state == 0:
                if b == IAC and self.telnet:
                    self.state = 1
                else:
                    out.append(b)
            elif self.state == 1:
                if b == IAC:
                    out.append(b)
                    self.state = 0
                elif WILL <= b <= DONT:
                    self.cmd, self.state = b, 2
                elif b == SB:
                    self.state = 3
                else:
                    self.state = 0
            elif self.state == 2:
                ok = b in (0, 3)
                if self.cmd == WILL:
                    reply += bytes([IAC, DO if ok or b == 1 else DONT, b])
                elif self.cmd == DO:
                    reply += bytes([IAC, WILL if ok else WONT, b])
                self.state = 0
            elif self.state == 3:
                if b == IAC:
                    self.state = 4
            else:
                self.state = 0 if b == SE else 3
        if reply:
            self.sock.sendall(bytes(reply))
        return out

    def text(self):
        """What the caller's screen shows, colours and cursor moves taken out."""
        if self.utf8:
            text = self.raw.decode("utf-8", errors="replace")
        else:
            text = self.raw.decode("cp437")
        return re.sub("\x1b\\[[0-9;?]*[A-Za-z]", "", text)

    def wait_for(self, what, seconds=10.0):
        end = time.monotonic() + seconds
        while what not in self.text():
            left = end - time.monotonic()
            if left <= 0:
                return False
            r, _, _ = select.select([self.sock], [], [], left)
            if not r:
                continue
            data = self.sock.recv(65536)
            if not data:
                return what in self.text()
            self.raw += self._decode(data)
        return True

    def send(self, text):
        self.sock.sendall(text.encode("ascii"))


def play(name, door, utf8, keep):
    what, keyword, drop_name, lines, handover, telnet, com1 = STARTS[name]
    node = tempfile.mkdtemp(prefix="qmg-bbs-")
    ours, theirs = socket.socketpair()
    fd = theirs.fileno()
    eol = "\r\n"
    with open(os.path.join(node, drop_name), "w", newline="") as f:
        f.write("".join(line + eol for line in lines(fd)))
    with open(os.path.join(node, "door.cfg"), "w", newline="") as f:
        f.write(eol.join([keyword, node, "", "", "0", node + "/DEMO.ZIP",
                          "Would you like to download the Quillmarrowgate demo file",
                          "Select a protocol"]) + eol)
    # The dialogue reads line 15 of TRIBBS.SYS in the node directory.
    with open(os.path.join(node, "TRIBBS.SYS"), "w", newline="") as f:
        f.write(eol.join(["1"] * 19) + eol)
    with open(os.path.join(node, "DEMO.ZIP"), "wb") as f:
        f.write(b"demo")

    env = dict(os.environ)
    env.pop("DOOR_COM1", None)
    setting = com1
    if utf8:
        setting = (setting or "") + ",utf8"  # ",utf8" alone: the handle with UTF-8
    if setting:
        env["DOOR_COM1"] = setting
    stdio = handover == "stdio"
    log = open(os.path.join(node, "door.log"), "wb")
    proc = subprocess.Popen(
        [door, os.path.join(node, "door.cfg")], cwd=node, env=env,
        stdin=theirs if stdio else subprocess.DEVNULL,
        stdout=theirs if stdio else log, stderr=log,
        pass_fds=() if stdio else (fd,), start_new_session=True)
    theirs.close()

    caller = Caller(ours, telnet, utf8)
    banner = "\u25a0 Quillmarrowgate"
    steps = [("the banner", banner), ("the question", "(Y/n):")]
    failed = None
    for step, text in steps:
        if not caller.wait_for(text):
            failed = "no " + step
            break
    if not failed:
        caller.send("n")
        if not caller.wait_for("(Y/n): No"):
            failed = "the answer was not echoed"
    try:
        code = proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = proc.wait()
        failed = failed or "the door did not end"
    caller.wait_for("\0", 0.2)  # whatever it sent last
    ours.close()
    log.close()
    if not failed and code != 0:
        failed = "exit code %d" % code
    if utf8 and not failed and "\ufffd" in caller.text():
        failed = "bytes that are not UTF-8 on a ,utf8 line"
    if not utf8 and not failed and b"\xfe Quillmarrowgate" not in bytes(caller.raw).replace(b"\x1b[0;1;32;40m", b""):
        failed = "the banner's \u25a0 was not code page 437 byte 254"
    print("%s: %s" % (name, what))
    print("  DOOR_COM1=%s, exit code %d: %s" % (setting or "(unset)", code, failed or "ok"))
    if failed:
        print("---- caller's side ----")
        print(caller.text())
        print("---- door.log ----")
        print(open(os.path.join(node, "door.log"), "rb").read().decode("latin-1"))
    if keep or failed:
        print("  node directory kept: " + node)
    else:
        subprocess.run(["rm", "-rf", node], check=False)
    return 0 if not failed else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("start", nargs="*", help="kinds of start to play (default: all)")
    parser.add_argument("--door", default=os.path.join(TOP, "build", "quillmarrowgate"))
    parser.add_argument("--utf8", action="store_true", help="the caller's terminal speaks UTF-8")
    parser.add_argument("--keep", action="store_true", help="keep the node directory")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    if args.list:
        for name, start in STARTS.items():
            print("%-16s %s" % (name, start[0]))
        return 0
    names = args.start or list(STARTS)
    for name in names:
        if name not in STARTS:
            parser.error("unknown start %r (see --list)" % name)
    door = os.path.abspath(args.door)
    return max(play(n, door, args.utf8, args.keep) for n in names)


if __name__ == "__main__":
    sys.exit(main())
