#!/usr/bin/env python3
"""Plays a Linux BBS's part for the door, the way each package starts a
native door: writes the drop file into the node's directory, makes the
caller's connection (a pseudo-terminal, a socket handle, or a server the door
connects back to), starts the door from its install directory and acts as
the caller, with what the package does to the bytes on the way.

    python3 tools/play_bbs.py synchronet-socket              # answer "n"
    python3 tools/play_bbs.py --download enigma-stdio        # Zmodem to a real rz
    python3 tools/play_bbs.py --keys wwiv-stdio              # Alt+D, F-keys, Home
    python3 tools/play_bbs.py --keys talisman                # also on the pty Talisman relays
    python3 tools/play_bbs.py --hangup synchronet-standard   # the caller hangs up
    python3 tools/play_bbs.py --console synchronet-standard  # sysop's F10 chat
    python3 tools/play_bbs.py --list

The exit status is 0 when the call went as it should; otherwise the caller's
transcript and the door's log are printed.
"""
import argparse
import os
import pty
import random
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import fcntl
import glob

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bbs_starts import STARTS, USER  # noqa: E402
from bbs_caller import Caller, Console, chat, receive, SYSOP_KEYS  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QUESTION = "Would you like to download the Quillmarrowgate demo file"
# The sysop's keys and Enter, as a relay passes the caller's keys to the pty.
PTY_KEYS = (SYSOP_KEYS + "\r").encode("latin-1")
# What the pty's own echo (its default modes: ECHOCTL, ICRNL, ONLCR) sends back for them.
PTY_ECHO = PTY_KEYS.replace(b"\x1b", b"^[").replace(b"\r", b"\r\n")


def payload_bytes(size):
    # Every byte value, LF, CR, 0xFF, XON/XOFF and the telnet IAC among them.
    rng = random.Random(10)
    return bytes(range(256)) + bytes(rng.randrange(256) for _ in range(size - 256))


def dos_name(path):
    return "C:" + path.replace("/", "\\").upper()


class Node:
    """The BBS's side of one call: directories, files, the line, the door."""

    def __init__(self, name, door, args):
        self.name, self.start, self.door, self.args = name, STARTS[name], door, args
        self.root = tempfile.mkdtemp(prefix="qmg-bbs-")
        self.install = os.path.join(self.root, "qmg")     # where the door is installed
        self.nodedir = os.path.join(self.root, "bbs", self.start.node_dir)
        self.rx = os.path.join(self.root, "rx")           # the caller's download directory
        for d in (self.install, self.nodedir, self.rx):
            os.makedirs(d)
        self.payload = payload_bytes(args.size)
        self.log = os.path.join(self.root, "bbs", "door.log")
        self.calllog = os.path.join(self.root, "bbs", "call.log")  # DOOR_LOG
        self.proc_pid = None
        self.code = None
        self.ended_at = None
        self.user = USER
        self.listener = None
        self.errpipe = None
        self.err = bytearray()
        self.pty_master = None  # a pty the door runs on that the caller does not play on
        self.pty_slave = None   # held open, so what was sent there and never read stays queued
        self.pty_open = False   # the door's side of it may still be open
        self.side = bytearray()  # what the door's side wrote on that pty
        self.pty_keys = False    # the sysop's keys were sent on it
        self.console = Console() if args.console else None

    def write_files(self, handle):
        s = self.start
        eol = "\r\n"
        for name, lines in s.drops:
            with open(os.path.join(self.nodedir, name), "w", newline="") as f:
                f.write("".join(line + eol for line in lines(handle)))
        with open(os.path.join(self.install, "DEMO.BIN"), "wb") as f:
            f.write(self.payload)
        with open(os.path.join(self.install, "node1.cfg"), "w", newline="") as f:
            f.write(eol.join([s.keyword, self.nodedir, "", "", "0",
                              dos_name(self.install) + "\\DEMO.BIN", QUESTION,
                              "Select a protocol"]) + eol)
        # The shipped template: the dialogue reads its line 15 whatever the BBS type.
        with open(os.path.join(TOP, "examples", "bbs", "TRIBBS.SYS"), "rb") as f:
            template = f.read()
        with open(os.path.join(self.install, "TRIBBS.SYS"), "wb") as f:
            f.write(template)
        os.symlink(self.args.ttprot, os.path.join(self.install, "TTPROT.EXE"))

    def command(self, line):
        """argv and environment as the package runs the door's command line."""
        env = dict(os.environ)
        for k in ("DOOR_COM1", "DOOR_COM2", "DOOR_CONSOLE", "TTPROT_ESCAPE"):
            env.pop(k, None)
        env["TERM"] = "xterm"
        env["DOOR_LOG"] = self.calllog
        # A shell, were one ever run, leaves a mark.
        env["COMSPEC"] = os.path.join(self.root, "shell.sh")
        with open(env["COMSPEC"], "w") as f:
            f.write("#!/bin/sh\necho SHELL-RAN > %s/shell-ran\necho SHELL-RAN\nexit 0\n" % self.root)
        os.chmod(env["COMSPEC"], 0o755)
        cfg = os.path.join(self.install, "node1.cfg")
        assigns = []
        # Where the package translates for a UTF-8 caller itself, the door's line stays 8-bit.
        door_utf8 = self.args.utf8 and not self.args.translate
        if line is not None and not door_utf8:
            assigns.append("DOOR_COM1=" + line)
        if door_utf8:  # ",utf8" alone: the drop file's handle with UTF-8
            assigns.append("DOOR_COM1=%s,utf8" % (line or ""))
        if self.start.escape:
            assigns.append("TTPROT_ESCAPE=1")
        if self.console:
            assigns.append("DOOR_CONSOLE=" + self.console.path)
        if self.args.clock_speed:
            # The door's clock sped up (libfaketime), so its three idle minutes pass in seconds.
            libs = glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1") + \
                glob.glob("/usr/lib/faketime/libfaketimeMT.so.1")
            if not libs:
                raise SystemExit("libfaketime (package faketime) is not installed")
            env["LD_PRELOAD"] = libs[0]
            env["FAKETIME"] = "+0 x%g" % self.args.clock_speed
        if self.start.shell == "script":
            # Talisman's RUNDOOR: the sysop's script, given the node number.
            script = os.path.join(self.install, "talisman-door.sh")
            run = " ".join(["/usr/bin/env"] + assigns) + " " if assigns else ""
            with open(script, "w") as f:
                f.write("#!/bin/sh\ncd %s && exec %s%s %s/node$1.cfg\n" % (
                    self.install, run, self.door, self.install))
            os.chmod(script, 0o755)
            return [script, "1"], env
        if self.start.shell in ("bash", "sh"):
            # A WWIV chain: "cd /opt/qmg && DOOR_COM1=... ./quillmarrowgate node1.cfg"
            script = "cd %s && %s %s %s" % (self.install, " ".join(assigns), self.door, cfg)
            return ["/bin/" + self.start.shell, "-c", script], env
        return ["/usr/bin/env"] + assigns + [self.door, cfg], env

    def spawn_pty(self, argv, env, stderr_pipe, keep=None):
        """forkpty; keep: (descriptor, number) left open in the door as that number."""
        if stderr_pipe:
            self.errpipe = os.pipe()
        pid, master = os.forkpty()
        if pid == 0:
            try:
                # Python ignores these; a package's door starts with them at their defaults.
                signal.signal(signal.SIGPIPE, signal.SIG_DFL)
                signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
                if stderr_pipe:
                    os.dup2(self.errpipe[1], 2)
                if keep:
                    # dup2 onto itself leaves close-on-exec set: made inheritable apart.
                    os.dup2(keep[0], keep[1])
                    os.set_inheritable(keep[1], True)
                os.chdir(self.install)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        if stderr_pipe:
            os.close(self.errpipe[1])
        self.proc_pid = self.sid = pid
        return master

    def spawn_plain(self, argv, env, stdin, stdout, keep):
        logf = os.open(self.log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        proc = subprocess.Popen(argv, cwd=self.install, env=env, stdin=stdin,
                                stdout=stdout if stdout is not None else logf, stderr=logf,
                                pass_fds=keep, start_new_session=True)
        os.close(logf)
        self.proc_pid = self.sid = proc.pid

    def begin(self):
        """Starts the door; returns the caller's end of the line."""
        s = self.start
        if s.how in ("socket", "socket-stdio"):
            ours, theirs = socket.socketpair()
            handle = theirs.fileno()
            if s.how == "socket":
                # The BBS's descriptor number, not the one Python happened to get.
                os.dup2(theirs.fileno(), s.handle)
                os.set_inheritable(s.handle, True)
                handle = s.handle
            self.write_files(handle)
            line = s.line.replace("%H", str(handle)) if s.line else None
            argv, env = self.command(line)
            if s.how == "socket":
                self.spawn_plain(argv, env, subprocess.DEVNULL, None, (s.handle,))
                os.close(s.handle)
            else:
                self.spawn_plain(argv, env, theirs, theirs, ())
            theirs.close()
            self.keep_sock = ours
            return ours.fileno()
        if s.how in ("pty", "pty-stderr-pipe"):
            self.write_files(-1)
            argv, env = self.command(s.line)
            return self.spawn_pty(argv, env, s.how == "pty-stderr-pipe")
        if s.how == "pty-socket":
            # The caller's telnet socket, open in the door as the drop file's
            # handle, on a pty the package relays to the caller as well.
            ours, theirs = socket.socketpair()
            self.write_files(s.handle)
            argv, env = self.command(s.line.replace("%H", str(s.handle)) if s.line else None)
            self.watch_pty(self.spawn_pty(argv, env, False, (theirs.fileno(), s.handle)))
            theirs.close()
            self.keep_sock = ours
            return ours.fileno()
        # The BBS listens and the door connects back.
        if s.how == "connect-unix":
            path = os.path.join(self.root, "bbs", "door1.sock")
            self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.listener.bind(path)
            address = path
        else:
            self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.listener.bind(("127.0.0.1", 0))
            address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.listener.listen(1)
        self.write_files(-1)
        argv, env = self.command(s.line.replace("%A", address))
        if s.how == "pty-connect-tcp":
            self.watch_pty(self.spawn_pty(argv, env, False))
        else:
            self.spawn_plain(argv, env, subprocess.DEVNULL, None, ())
        self.listener.settimeout(10)
        try:
            conn, _ = self.listener.accept()
        except socket.timeout:
            return None
        self.keep_sock = conn
        return conn.fileno()

    def watch_pty(self, master):
        self.pty_master, self.pty_open = master, True
        number = struct.unpack("I", fcntl.ioctl(master, 0x80045430, b"\0" * 4))[0]  # TIOCGPTN
        self.pty_slave = os.open("/dev/pts/%d" % number, os.O_RDWR | os.O_NOCTTY | os.O_CLOEXEC)

    def read_side(self):
        """What the door wrote on the pty the caller does not play on (the
        package reads it, as node-pty does, or relays it, as Talisman does)."""
        while self.pty_open and select.select([self.pty_master], [], [], 0)[0]:
            try:
                data = os.read(self.pty_master, 4096)
            except OSError:
                data = b""
            if not data:
                self.pty_open = False
                break
            self.side += data

    def read_stderr(self):
        if self.errpipe:
            while select.select([self.errpipe[0]], [], [], 0)[0]:
                data = os.read(self.errpipe[0], 65536)
                if not data:
                    break
                self.err += data

    def pty_fd(self):
        """The caller's pty (a pty the caller does not play on is pty_master)."""
        return self.caller_fd if self.start.how in ("pty", "pty-stderr-pipe") else None

    def wait_exit(self, seconds, caller=None):
        """Exit code, or None when the door has not ended within seconds."""
        end = time.monotonic() + seconds
        while True:
            if self.proc_pid is None:
                return self.code
            pid, status = os.waitpid(self.proc_pid, os.WNOHANG)
            if pid == self.proc_pid:
                self.proc_pid = None
                self.code = os.waitstatus_to_exitcode(status)
                self.ended_at = time.monotonic()
                return self.code
            if time.monotonic() >= end:
                return None
            self.read_stderr()
            if caller:
                caller.pump(0.02)
            else:
                time.sleep(0.02)
            self.read_side()

    def session_left(self):
        """Processes still in the door's session (the door under a shell, its driver)."""
        left = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[3]) == self.sid and fields[0] != "Z":
                left.append(int(entry))
        return left

    def hang_up(self):
        try:
            os.killpg(self.proc_pid, signal.SIGHUP)
        except OSError:
            pass

    def kill(self):
        if self.proc_pid:
            try:
                os.killpg(self.proc_pid, signal.SIGKILL)
            except OSError:
                pass
            os.waitpid(self.proc_pid, 0)
            self.proc_pid = None


def pty_default_modes():
    m, s = pty.openpty()
    modes = termios.tcgetattr(s)[:4]
    os.close(m)
    os.close(s)
    return modes


def dialogue(node, caller, action):
    """The caller's part up to the door's end; the first fault found, or None."""
    if not caller.wait_for("\u25a0 Quillmarrowgate"):
        return "no banner"
    if not caller.wait_for("(Y/n):"):
        return "no question"
    if action == "answer":
        caller.send("n")
        return None if caller.wait_for("(Y/n): No") else "the answer was not echoed"
    if action == "hangup":
        os.close(caller.fd)
        caller.closed = True
        if node.start.ends_door:
            node.hang_up()  # as node-pty's kill() does
        return None
    if action == "keys":
        if node.pty_master is not None:
            # First on the pty the door was started on, which is not its line:
            # nothing may read them, so they stay queued there.
            os.write(node.pty_master, PTY_KEYS)
            node.pty_keys = True
        # ESC answers the question, "d" is the protocol key (none of the five).
        caller.send(SYSOP_KEYS)
        if not caller.wait_for("Activating protocol"):
            return "the caller's keys did not reach the dialogue"
        return None
    if action == "chat":
        return chat(node, caller)
    caller.send("y")
    if not caller.wait_for("Select a protocol:"):
        return "no protocol prompt"
    caller.send(node.args.protocol)
    if not caller.wait_for("Activating protocol ......."):
        return "no hand-over"
    # Where the bytes are rewritten past saving, a few seconds show it.
    protocol = node.args.protocol
    expected = node.start.can_download(protocol)
    limit = node.args.transfer_seconds if expected else min(node.args.transfer_seconds, 4)
    arrived = receive(node, caller, limit, protocol)
    if not arrived:
        # The caller gives up and hangs up, so the driver and the door end.
        os.close(caller.fd)
        caller.closed = True
    caller.outcome = "the download arrived byte for byte" if arrived else "the download did not arrive"
    if caller.outcome_note:
        caller.outcome += " (%s)" % caller.outcome_note
    if arrived != expected:
        return caller.outcome + (" through a line that rewrites it" if arrived else "")
    # A receiver that waits on after its sender has gone lost the sender's
    # last bytes: the session's close never reached the caller.
    if arrived and caller.outcome_late > 5:
        return caller.outcome + ", but the close of the transfer was lost"
    return None


def play(name, door, args):
    node = Node(name, door, args)
    start = node.start
    transcript = open(args.transcript, "ab") if args.transcript else None
    action = ("download" if args.download else "keys" if args.keys else "hangup" if args.hangup
              else "chat" if args.console else "answer")
    fd = node.begin()
    failed, code, took = None, None, 0.0
    caller = None
    if fd is None:
        failed = "the door never connected to the BBS"
    else:
        node.caller_fd = fd
        caller = Caller(fd, start, transcript)
        caller.side = node if node.pty_master is not None else None
        caller.utf8 = args.utf8
        caller.outcome = ""
        failed = dialogue(node, caller, action)
        caller.transcript = None  # what the caller saw at the call's last step
    at_end = time.monotonic()
    code = node.wait_exit(args.end_seconds, None if caller is None or caller.closed else caller)
    took = time.monotonic() - at_end
    if code is None:
        failed = failed or "the door did not end within %g s: the node stays taken" % args.end_seconds
        node.kill()
    else:
        end = time.monotonic() + args.end_seconds
        while node.session_left() and time.monotonic() < end:
            time.sleep(0.02)
        if node.session_left():
            failed = failed or "processes of the door's session outlived it: the node stays taken"
            for pid in node.session_left():
                os.kill(pid, signal.SIGKILL)
    if caller is not None and not caller.closed:
        caller.drain(0.2)
    text = caller.text() if caller else ""
    if not failed and action != "hangup" and code != 0:
        failed = "exit code %d" % code
    if not failed and (USER in text or b"\x1b[?1049h" in (caller.raw if caller else b"")):
        failed = "the caller saw the sysop's screen"
    if not failed and (os.path.exists(os.path.join(node.root, "shell-ran")) or "SHELL-RAN" in text):
        failed = "a shell ran"
    if not failed and action != "download" and "chat mode" in text.lower() and action != "chat":
        failed = "the caller's keys started a chat"
    calllog = ""
    if os.path.exists(node.calllog):
        calllog = open(node.calllog, "rb").read().decode("latin-1")
    if not failed and action == "keys" and "F9 by the sysop" in calllog:
        failed = "the caller's keys ended the door as the sysop's F9"
    node.read_stderr()
    if not failed and node.err:
        # The BBS may pass on whatever goes there; on a BBS start the door has nothing to say there.
        failed = "the door wrote on the standard error the BBS gave: %r" % bytes(node.err[:200])
    if node.pty_master is not None:
        node.read_side()
        left = bytes(node.side)
        if node.pty_keys:
            left = left.replace(PTY_ECHO, b"", 1)
        # Anything there may reach the caller through the package's relay.
        if not failed and left:
            failed = "the door wrote on the pty it was started on, which is not its line: %r" % (
                left[:200],)
        queued = struct.unpack("i", fcntl.ioctl(node.pty_slave, termios.FIONREAD, b"\0" * 4))[0]
        if not failed and node.pty_keys and queued != len(PTY_KEYS):
            failed = "the door read the keys sent on the pty it was started on (%d of %d bytes left)" % (
                queued, len(PTY_KEYS))
        if not failed and termios.tcgetattr(node.pty_slave)[:4] != pty_default_modes():
            failed = "the pty the door was started on did not keep its modes"
    ptyfd = node.pty_fd()
    if not failed and ptyfd is not None and not caller.closed:
        if termios.tcgetattr(ptyfd)[:4] != pty_default_modes():
            failed = "the pty did not get its modes back"
    if not failed and not args.utf8 and action != "download" and \
            b"\xfe Quillmarrowgate" not in bytes(caller.raw).replace(b"\x1b[0;1;32;40m", b""):
        failed = "the banner's \u25a0 was not code page 437 byte 254"
    print("%s: %s" % (name, start.what))
    print("  %s; ended %.2f s after the call's last step with exit code %s: %s" % (
        caller.outcome if caller and caller.outcome else action, took,
        "-" if code is None else code, failed or "ok"))
    if failed:
        print("---- caller's side ----")
        print(text)
        node.read_stderr()
        if node.err:
            print("---- the BBS's log (the door's standard error) ----")
            print(node.err.decode("latin-1"))
        if node.side:
            print("---- the pty the door was started on ----")
            print(bytes(node.side).decode("cp437"))
        if os.path.exists(node.log):
            print("---- door.log ----")
            print(open(node.log, "rb").read().decode("latin-1"))
        if calllog:
            print("---- the call log (DOOR_LOG) ----")
            print(calllog)
    if args.keep or failed:
        print("  files kept: " + node.root)
    else:
        subprocess.run(["rm", "-rf", node.root], check=False)
    if transcript:
        transcript.close()
    if node.console:
        node.console.close()
    for fd in (node.pty_master, node.pty_slave, node.errpipe[0] if node.errpipe else None):
        if fd is not None:
            os.close(fd)
    return 0 if not failed else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("start", nargs="*", help="kinds of start to play (default: all)")
    parser.add_argument("--door", default=os.path.join(TOP, "build", "quillmarrowgate"))
    parser.add_argument("--ttprot", help="the protocol driver (default: the lrzsz adapter beside the door)")
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--download", action="store_true", help="Zmodem (or --protocol) to real lrzsz")
    group.add_argument("--keys", action="store_true", help="the caller sends the sysop's keys")
    group.add_argument("--hangup", action="store_true", help="the caller hangs up at the question")
    group.add_argument("--console", action="store_true",
                       help="a second pty as DOOR_CONSOLE; the sysop chats with F10")
    parser.add_argument("--protocol", choices=("x", "1", "y", "z"), default="z",
                        help="the caller's protocol key for --download")
    parser.add_argument("--no-escape", action="store_true",
                        help="leave TTPROT_ESCAPE out where the recipe sets it")
    parser.add_argument("--translate", action="store_true",
                        help="Synchronet translates the character set (with --utf8: to UTF-8)")
    parser.add_argument("--utf8", action="store_true", help="the caller's terminal speaks UTF-8")
    parser.add_argument("--size", type=int, default=32768, help="bytes to download")
    parser.add_argument("--transfer-seconds", type=float, default=20)
    parser.add_argument("--end-seconds", type=float, default=5,
                        help="how long the BBS waits for the door to end")
    parser.add_argument("--clock-speed", type=float, help="run the door's clock this many times fast")
    parser.add_argument("--transcript",
                        help="append the caller's bytes up to the call's last step to this file")
    parser.add_argument("--keep", action="store_true", help="keep the node's files")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    if args.list:
        for name, start in STARTS.items():
            print("%-20s %s" % (name, start.what))
        return 0
    names = args.start or list(STARTS)
    for name in names:
        if name not in STARTS:
            parser.error("unknown start %r (see --list)" % name)
        if args.translate:
            if not name.startswith("synchronet"):
                parser.error("--translate is Synchronet's")
            # The driver's escaping gets Zmodem through TAB and FF rewritten,
            # never through bytes 128-255 turned into UTF-8.
            start = STARTS[name]
            start.bbs = "synchronet-utf8" if args.utf8 else "synchronet-translate"
            start.escape = True
    if args.no_escape:
        for name in names:
            STARTS[name].escape = False
    door = os.path.abspath(args.door)
    if not args.ttprot:
        args.ttprot = os.path.join(os.path.dirname(door), "ttprot")  # built beside the door
    args.ttprot = os.path.abspath(args.ttprot)
    return max(play(n, door, args) for n in names)


if __name__ == "__main__":
    sys.exit(main())
