"""The ways Linux BBS packages start a native door, for tools/play_bbs.py:
how the caller is handed over, which drop files are written where, the
door's line setting and what the package does to the bytes."""

USER = "Grace Hopper"  # only the sysop's status line ever shows the caller's name


def door32_sys(comm, handle, rate, minutes=45):
    return [str(comm), str(handle), str(rate), "Marrowgate BBS", "7", USER,
            "Amazing Grace", "110", str(minutes), "1", "1"]


def door_sys(port="COM1:"):
    # "COM0:" on line 1 is a local caller.
    return [port, "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", USER,
            "Arlington, VA", "703-555-0142", "703-555-0142", "pw", "110", "12",
            "01/01/26", "2700", "45", "GR", "25", "Y", "", "", "", "", "0", "0", "0",
            "0", "0", "", "", "", "", "Amazing Grace", "10:00", "Y"]


def chain_txt(rate):
    # Seconds left on line 16, rate on 20, COM port on 21.
    return ["1", "Amazing Grace", USER, "", "35", "F", "", "01/01/26", "80", "25", "110",
            "0", "0", "1", "0", "2700", "/bbs/gfiles/", "/bbs/data/", "log.txt",
            str(rate), "1", "Marrowgate BBS", "Grace", "0", "0", "0", "0", "0", "0", "0", "8N1",
            "0", "0"]


class Start:
    """One way a package starts the door.

    how:    pty-stderr-pipe (forkpty, standard error to the BBS's log),
            pty (forkpty or node-pty, standard error on the pty too),
            socket (a descriptor handed down), connect-tcp / connect-unix
            (the BBS listens, the door connects to it); pty-connect-tcp is
            node-pty around a door that connects back; pty-relay is forkpty
            on a raw pty, standard error the BBS's own, with the caller's
            socket also left open as a descriptor the door must not use
            (the caller plays on the pty).
    shell:  how the command line is run: "split" (at blanks, no shell),
            "bash" or "sh" (/bin/bash or /bin/sh -c, after a cd to the install
            directory) or "script" (a script of the sysop's, given the node
            number, that cds there and execs the door).
    drops:  (file name, its lines given the handle) written into node_dir.
    line:   DOOR_COM1, with %H for the handle and %A for the address; None
            leaves DOOR_COMn unset.
    telnet: the caller's line carries telnet (the door must do it).
    bbs:    what the package does to the door's bytes on their way out.
    ends_door: the package ends the door itself when the caller hangs up.
    escape: the recipe sets TTPROT_ESCAPE=1 (Zmodem escapes every control
            character).
    waits:  what the door needs that it may not have yet.
    """

    def __init__(self, what, how, shell, node_dir, keyword, drops, line, telnet=False,
                 bbs="none", escape=False, handle=14, ends_door=False):
        self.what, self.how, self.shell, self.node_dir = what, how, shell, node_dir
        self.keyword, self.drops, self.line, self.telnet = keyword, drops, line, telnet
        self.bbs, self.escape, self.handle, self.ends_door = bbs, escape, handle, ends_door

    def can_download(self, protocol):
        """Whether a download can arrive: on a line passed as it is, with every
        protocol; where control characters are rewritten, with Zmodem escaping
        them; where bytes are dropped or re-encoded (0xFF taken for a telnet
        command included, which sz -e does not escape), never."""
        if self.bbs == "none":
            return True
        return protocol == "z" and self.escape and self.bbs in (
            "lf-crlf", "synchronet-translate", "telnet-not-binary")


STARTS = {
    # Synchronet: "Native Executable: Yes", the command line split at blanks.
    "synchronet-standard": Start(
        "Synchronet, I/O Method Standard: forkpty, standard error to Synchronet's log",
        "pty-stderr-pipe", "split", "node1", "DOOR32",
        [("DOOR32.SYS", lambda h: door32_sys(0, -1, 38400))], "stdio"),
    "synchronet-socket": Start(
        "Synchronet, I/O Method Socket: its telnet-free proxy socket, comm type 2",
        "socket", "split", "node1", "DOOR32",
        [("DOOR32.SYS", lambda h: door32_sys(2, h, 38400))], "fd:%H"),
    # WWIV 5: the chain runs through /bin/bash -c; drop files in lower case
    # in the node's temp directory; CHAIN.TXT, because DOOR32.SYS line 9 is
    # sixty times the minutes there.
    "wwiv-stdio": Start(
        "WWIV 5, exec mode STDIO: forkpty, standard error on the pty; the relay drops 0xFF "
        "and the two bytes after it and turns LF into CR LF",
        "pty", "bash", "e/1/temp", "WWIV",
        [("door32.sys", lambda h: door32_sys(0, -1, 38400, 45 * 60)),
         ("chain.txt", lambda h: chain_txt(38400))], "stdio", bbs="wwiv-relay"),
    "wwiv-socket": Start(
        "WWIV 5, exec mode Socket: WWIV's own telnet socket, DOOR32.SYS comm type 0",
        "socket", "bash", "e/1/temp", "WWIV",
        [("door32.sys", lambda h: door32_sys(0, h, 38400, 45 * 60)),
         ("chain.txt", lambda h: chain_txt(38400))], "fd:%H,telnet", telnet=True),
    # In both Listen modes WWIV never negotiates binary with the caller's
    # telnet, which drops the NUL of every CR NUL.
    "wwiv-listen-tcp": Start(
        "WWIV 5, exec mode Listen Socket Port: the door connects to the BBS over TCP; "
        "the caller's telnet not binary",
        "connect-tcp", "bash", "e/1/temp", "WWIV",
        [("door32.sys", lambda h: door32_sys(0, -1, 38400, 45 * 60)),
         ("chain.txt", lambda h: chain_txt(38400))], "connect:%A",
        bbs="telnet-not-binary", escape=True),
    "wwiv-listen-unix": Start(
        "WWIV 5, exec mode Listen UNIX Socket: the door connects to the BBS's UNIX socket; "
        "the caller's telnet not binary",
        "connect-unix", "bash", "e/1/temp", "WWIV",
        [("door32.sys", lambda h: door32_sys(0, -1, 38400, 45 * 60)),
         ("chain.txt", lambda h: chain_txt(38400))], "unix:%A",
        bbs="telnet-not-binary", escape=True),
    # ENiGMA½: every door under node-pty; DOOR32.SYS always comm type 2,
    # handle -1, 115200; every LF the door sends reaches the caller as CR LF.
    "enigma-stdio": Start(
        "ENiGMA½, io: stdio: node-pty, standard error on the pty; LF turned into CR LF",
        "pty", "split", "drop/node1", "DOOR32",
        [("door32.sys", lambda h: door32_sys(2, -1, 115200))], "stdio",
        bbs="lf-crlf", escape=True, ends_door=True),
    "enigma-socket": Start(
        "ENiGMA½, io: socket: node-pty, the door connects to ENiGMA's ephemeral port; "
        "LF turned into CR LF",
        "pty-connect-tcp", "split", "drop/node1", "DOOR32",
        [("door32.sys", lambda h: door32_sys(2, -1, 115200))], "connect:%A",
        bbs="lf-crlf", escape=True, ends_door=True),
    # Mystic (from its documentation): standard input and output redirected,
    # the command run with /bin/sh, the socket handle written as 1. Whether
    # that is a pty is not documented: both are played.
    "mystic-stdio": Start(
        "Mystic, D3 on Linux: the socket as standard input and output, run by /bin/sh",
        "socket-stdio", "sh", "temp1", "DOOR32",
        [("door32.sys", lambda h: door32_sys(2, 1, 38400))], "stdio"),
    "mystic-pty": Start(
        "Mystic, D3 on Linux, were its standard I/O a pty: standard error on it too",
        "pty", "sh", "temp1", "DOOR32",
        [("door32.sys", lambda h: door32_sys(2, 1, 38400))], "stdio"),
    # Without a package: the drop files' own ways of handing a caller over.
    "door32-socket": Start(
        "DOOR32.SYS comm type 2 on a telnet socket, DOOR_COM1 unset",
        "socket", "split", "node1", "DOOR32",
        [("DOOR32.SYS", lambda h: door32_sys(2, h, 38400))], None, telnet=True),
    "door32-serial": Start(
        "DOOR32.SYS comm type 1: a raw line as handle, DOOR_COM1 unset",
        "socket", "split", "node1", "DOOR32",
        [("DOOR32.SYS", lambda h: door32_sys(1, h, 0))], None),
    "door32-stdio": Start(
        "DOOR32.SYS comm type 0, the caller on standard input and output (a socket)",
        "socket-stdio", "split", "node1", "DOOR32",
        [("DOOR32.SYS", lambda h: door32_sys(0, 0, 0))], "stdio"),
    "door32-nohandle": Start(
        "DOOR32.SYS comm type 2 with handle -1, the caller on standard input and output",
        "socket-stdio", "split", "node1", "DOOR32",
        [("DOOR32.SYS", lambda h: door32_sys(2, -1, 0))], "stdio"),
    "doorsys-stdio": Start(
        "DOOR.SYS naming COM1, the caller on standard input and output (a socket)",
        "socket-stdio", "split", "node1", "GAP",
        [("DOOR.SYS", lambda h: door_sys())], "stdio"),
    # Misconfigured or as a package does it: a drop file that says the caller
    # is local, on a pty the package made for the call, with no DOOR_COMn.
    "synchronet-standard-unset": Start(
        "Synchronet, I/O Method Standard with DOOR_COM1 left out: DOOR32.SYS comm type 0, "
        "handle -1",
        "pty-stderr-pipe", "split", "node1", "DOOR32",
        [("DOOR32.SYS", lambda h: door32_sys(0, -1, 38400))], None),
    "chain-local-pty": Start(
        "CHAIN.TXT with rate 0 (local) on a forkpty'd pty, DOOR_COMn unset",
        "pty", "split", "node1", "WWIV",
        [("CHAIN.TXT", lambda h: chain_txt(0))], None),
    "doorsys-local-pty": Start(
        "DOOR.SYS naming COM0: (local) on a forkpty'd pty, DOOR_COMn unset",
        "pty", "split", "node1", "GAP",
        [("DOOR.SYS", lambda h: door_sys("COM0:"))], None),
    # Talisman's RUNDOOR: execvp of the sysop's script with the node number
    # on a raw 80x24 pty it relays to the caller (only 0xFF doubled for the
    # caller's telnet, which undoubles it), standard error Talisman's own,
    # and the caller's telnet socket left open as descriptor 4 and named in
    # DOOR32.SYS: the line is the pty, DOOR_COM1=stdio.
    "talisman": Start(
        "Talisman, RUNDOOR: a raw pty and its relay, the telnet socket also open as "
        "descriptor 4 (DOOR32.SYS comm type 2), DOOR_COM1=stdio",
        "pty-relay", "script", "temp/1", "DOOR32",
        [("door32.sys", lambda h: door32_sys(2, h, 38400))], "stdio", handle=4),
    # The same launcher with the README's earlier recipe, DOOR_COM1 unset:
    # the door takes the socket as the caller's line and must leave the pty,
    # which Talisman still relays to the caller, alone.
    "talisman-unset": Start(
        "Talisman, RUNDOOR with DOOR_COM1 unset: forkpty and its relay, the telnet socket "
        "open as descriptor 4 (DOOR32.SYS comm type 2) taken as the line",
        "pty-socket", "script", "temp/1", "DOOR32",
        [("door32.sys", lambda h: door32_sys(2, h, 38400))], None, telnet=True, handle=4),
    # ENiGMA½ since September 2026: BBSDEV.DRP, its path in BBSDEV_DRP
    # (play_bbs.py sets it for a drop file named *.drp), and DOOR32.SYS comm
    # type 0, handle 0 for io: stdio doors. None needs DOOR_COM1 any more.
    "enigma-bbsdev": Start(
        "ENiGMA½, dropFileType: BBSDEV: node-pty, BBSDEV_DRP names the file, DOOR_COM1 unset; "
        "LF turned into CR LF",
        "pty", "split", "drop/node1", "BBSDEV",
        [("bbsdev.drp", lambda h: ["1.0", "stdio", "", USER, "550e8400-e29b-41d4-a716-446655440000",
                                   "80", "25", "Y", "N", "", "", "IBM437", "en-US",
                                   "ENiGMA 0.5.0", "Marrowgate BBS", "Sysop", "110", "1", "N"])],
        None, bbs="lf-crlf", escape=True, ends_door=True),
    "enigma-door32-local": Start(
        "ENiGMA½ since September 2026, io: stdio: DOOR32.SYS comm type 0, handle 0, DOOR_COM1 unset",
        "pty", "split", "drop/node1", "DOOR32",
        [("door32.sys", lambda h: door32_sys(0, 0, 115200))], None,
        bbs="lf-crlf", escape=True, ends_door=True),
    "enigma-door32-unset": Start(
        "ENiGMA½ before September 2026, io: stdio: DOOR32.SYS comm type 2, handle -1, DOOR_COM1 unset",
        "pty", "split", "drop/node1", "DOOR32",
        [("door32.sys", lambda h: door32_sys(2, -1, 115200))], None,
        bbs="lf-crlf", escape=True, ends_door=True),
    "door32-nohandle-unset": Start(
        "DOOR32.SYS comm type 2 with handle -1, the caller on standard input and output (a socket), "
        "DOOR_COM1 unset",
        "socket-stdio", "split", "node1", "DOOR32",
        [("DOOR32.SYS", lambda h: door32_sys(2, -1, 0))], None),
}
