"""The caller's side of a call played by tools/play_bbs.py: the caller's
terminal behind what the package does to the bytes, a real rz for a
download, and the sysop's second terminal (DOOR_CONSOLE) for a chat."""
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import termios
import time

import bbs_bytes


class Caller:
    """The caller's end: what reaches it passes through the package's
    rewriting, then the caller's telnet (binary and suppress-go-ahead)."""

    def __init__(self, fd, start, transcript):
        self.fd, self.start = fd, start
        self.bbs = bbs_bytes.Rewriter(start.bbs)
        self.telnet = bbs_bytes.TelnetClient() if start.telnet else None
        self.raw = bytearray()
        self.transcript = transcript
        self.closed = False
        self.sink = None  # a receiving program: bytes go there instead
        self.utf8 = False
        self.outcome = ""
        self.outcome_note = ""
        self.outcome_late = 0.0  # seconds the receiver waited on after the door
        self.side = None  # a Node whose other pty is read while the caller waits

    def write(self, data):
        if self.telnet:
            data = bbs_bytes.telnet_escape(data)
        try:
            os.write(self.fd, data)
        except OSError:
            self.closed = True

    def send(self, text):
        self.write(text.encode("latin-1"))

    def ready_fds(self):
        """What pump reads: the line and, while it is open, the package's own pty."""
        side = [self.side.pty_master] if self.side is not None and self.side.pty_open else []
        return ([] if self.closed else [self.fd]) + side

    def pump(self, seconds):
        """Reads for up to seconds (returns at the first chunk)."""
        if self.closed:
            time.sleep(min(seconds, 0.05))
            return False
        side = [self.side.pty_master] if self.side is not None and self.side.pty_open else []
        r, _, _ = select.select([self.fd] + side, [], [], max(seconds, 0))
        if side and side[0] in r:
            self.side.read_side()
        if self.fd not in r:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # EIO: the pty's other side is closed
            data = b""
        if not data:
            self.closed = True
            return False
        data = self.bbs.feed(data)
        if self.telnet:
            data, reply = self.telnet.feed(data)
            if reply:
                os.write(self.fd, reply)
        if b"\x1b[6n" in data and self.sink is None:
            self.write(b"\x1b[1;1R")  # a terminal answers the cursor position probe
        if self.transcript is not None:
            self.transcript.write(data)
            self.transcript.flush()
        if self.sink is not None:
            self.sink(data)
        else:
            self.raw += data
        return True

    def text(self):
        raw = bytes(self.raw)
        text = raw.decode("utf-8", errors="replace") if self.utf8 else raw.decode("cp437")
        return re.sub("\x1b\\[[0-9;?]*[A-Za-z]", "", text)

    def wait_for(self, what, seconds=10.0):
        return self.wait_until(lambda text: what in text, seconds)

    def wait_until(self, cond, seconds=10.0):
        end = time.monotonic() + seconds
        while not cond(self.text()):
            left = end - time.monotonic()
            if left <= 0 or self.closed:
                return cond(self.text())
            self.pump(left)
        return True

    def drain(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end and not self.closed:
            self.pump(end - time.monotonic())


def plain(data):
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z~]|\x1b[()][0-9A-B]|\x1b[=>78]", "",
                  data.decode("utf-8", errors="replace"))


class Console:
    """A second terminal for the sysop (DOOR_CONSOLE), read by nothing else."""

    def __init__(self):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.path = os.ttyname(slave)
        os.close(slave)
        # Far above the descriptor numbers a BBS hands the door, which the
        # start puts in place with dup2.
        self.master = fcntl.fcntl(master, fcntl.F_DUPFD_CLOEXEC, 200)
        os.close(master)
        self.out = bytearray()

    def close(self):
        os.close(self.master)

    def pump(self):
        while select.select([self.master], [], [], 0)[0]:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.out += data

    def text(self):
        self.pump()
        return plain(bytes(self.out))

    def send(self, keys):
        os.write(self.master, keys.encode("latin-1"))


# Keys that are sysop functions on the local keyboard: Alt+D, F1, F6-F10, Home.
SYSOP_KEYS = "\x1bd" "\x1bOP" "\x1b[17~" "\x1b[18~" "\x1b[19~" "\x1b[20~" "\x1b[21~" "\x1b[1~"


# The lrzsz receiver for each protocol key; Xmodem names no file, so it is named here.
RECEIVERS = {"x": ["rx", "-c", "DEMO.BIN"], "1": ["rx", "-c", "DEMO.BIN"],
             "y": ["rb", "-y"], "z": ["rz", "-y"]}


def receive(node, caller, seconds, protocol="z"):
    """A real lrzsz receiver on the caller's side of the line; True when the
    file arrived byte for byte."""
    rz = subprocess.Popen(RECEIVERS[protocol], cwd=node.rx, stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    to_rz = bytearray()
    tail = bytearray()  # the last bytes the receiver was given

    def sink(data):
        to_rz.extend(data)
        tail.extend(data)
        del tail[:-4096]
    caller.sink = sink
    into = rz.stdin.fileno()
    os.set_blocking(into, False)
    out = rz.stdout.fileno()
    end = time.monotonic() + seconds
    # Each side is served as soon as it is ready: a block and its answer
    # wait on nothing but each other.
    while time.monotonic() < end:
        reads = [out] + caller.ready_fds()
        writes = [into] if to_rz else []
        r, w, _ = select.select(reads, writes, [], min(max(end - time.monotonic(), 0), 0.5))
        if set(r) & set(caller.ready_fds()):
            caller.pump(0)
        if into in w and to_rz:
            try:
                n = os.write(into, to_rz)
                del to_rz[:n]
            except (BlockingIOError, BrokenPipeError):
                pass
        if out in r:
            data = os.read(out, 65536)
            if not data:
                break  # the receiver has ended (or is ending)
            caller.write(data)
        node.wait_exit(0)  # keeps node-pty's own pty read
    try:
        rz.wait(max(end - time.monotonic(), 0))
    except subprocess.TimeoutExpired:
        rz.kill()
        rz.wait()
    if node.ended_at is not None:
        # A receiver that waits after its sender has gone may have lost the
        # sender's last bytes (sz's "OO", which sz itself flushes away on a pty).
        caller.outcome_late = time.monotonic() - node.ended_at
        caller.outcome_note = "the receiver ended %.1f s after the door" % caller.outcome_late
        # Unless they reached it: a ZFIN sz sent twice (after a ZRINIT rz sent
        # twice on a busy machine) arrives with the "OO" in one read, and rz
        # throws away what it had read with the first ZFIN and waits on.
        last_zfin = tail.rfind(b"\x18B08")
        if caller.outcome_late > 1 and protocol == "z" and last_zfin >= 0 and \
                b"OO" in tail[last_zfin:]:
            caller.outcome_late = 0.0
            caller.outcome_note += ", though the close of the transfer reached it"
    caller.sink = None
    got = os.path.join(node.rx, "DEMO.BIN")
    return os.path.exists(got) and open(got, "rb").read() == node.payload


def chat(node, caller):
    """The sysop presses F10 on DOOR_CONSOLE; both sides type; ESC ends it."""
    con = node.console
    if not caller.wait_for("(Y/n):"):
        return "no question"
    end = time.monotonic() + 5
    while node.user not in con.text() and time.monotonic() < end:
        caller.pump(0.05)
    if node.user not in con.text():
        return "the sysop's terminal shows no status line"
    con.send("\x1b[21~")
    if not caller.wait_until(lambda t: "chat mode" in t.lower(), 5):
        return "F10 on the sysop's terminal started no chat"
    caller.drain(0.3)
    con.send("hello caller")
    if not caller.wait_for("hello caller", 5):
        return "the sysop's typing did not reach the caller"
    caller.send("hi sysop")
    end = time.monotonic() + 5
    while "hi sysop" not in con.text() and time.monotonic() < end:
        caller.pump(0.05)
    if "hi sysop" not in con.text():
        return "the caller's typing did not reach the sysop's terminal"
    con.send("\x1b")
    caller.drain(0.5)
    before = len(caller.text())
    caller.send("n")
    if not caller.wait_until(lambda t: "No" in t[before:], 5):
        return "ESC on the sysop's terminal did not end the chat"
    return None
