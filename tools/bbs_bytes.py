"""What a BBS package and the caller's telnet do to the door's bytes on
their way to the caller, for tools/play_bbs.py.

Rewriter modes (the door's output as the package relays it):
  none                  passed as they are
  lf-crlf               every LF reaches the caller as CR LF (ENiGMA½)
  wwiv-relay            0xFF is dropped with the two bytes after it, and LF
                        becomes CR LF (WWIV 5's STDIO relay)
  telnet-not-binary     the caller's telnet never agreed to binary: a NUL
                        after CR is dropped (WWIV 5's Listen modes)
  synchronet-translate  the program's character set translated: TAB and FF
                        rewritten (Synchronet's I/O Method Socket with
                        "Translate Character Set: Yes"; its proxy still
                        escapes 0xFF for the caller's telnet)
  synchronet-standard-translate
                        the same in I/O Method Standard, where Synchronet
                        does not escape 0xFF: the caller's telnet takes each
                        0xFF for a command and the byte after it with it
  synchronet-utf8       the same for a UTF-8 caller: bytes 128-255 also sent
                        as UTF-8 (no 0xFF is left to escape)
"""

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA = 0, 1, 3


def _cp437_table():
    return [bytes([b]).decode("cp437").encode("utf-8") for b in range(256)]


_UTF8 = _cp437_table()


class Rewriter:
    def __init__(self, mode):
        if mode not in ("none", "lf-crlf", "wwiv-relay", "telnet-not-binary", "synchronet-translate",
                        "synchronet-standard-translate", "synchronet-utf8"):
            raise ValueError("unknown rewriting %r" % mode)
        self.mode = mode
        self.skip = 0  # bytes still to drop after a 0xFF (wwiv-relay)
        self.after_cr = False  # the last byte was CR (telnet-not-binary)
        # The caller's telnet behind a relay that leaves 0xFF unescaped; what
        # it answers goes to the BBS, not to the door.
        self.telnet = TelnetClient() if mode == "synchronet-standard-translate" else None

    def feed(self, data):
        if self.mode == "none":
            return data
        if self.telnet:
            translated = Rewriter("synchronet-translate").feed(data)
            return self.telnet.feed(translated)[0]
        out = bytearray()
        if self.mode == "telnet-not-binary":
            for b in data:
                if not (b == 0 and self.after_cr):
                    out.append(b)
                self.after_cr = b == 13
            return bytes(out)
        for b in data:
            if self.mode.startswith("synchronet"):
                if b == 9:
                    out += b" "
                elif b == 12:
                    out += b"\x1b[2J\x1b[H"
                else:
                    out += _UTF8[b] if b >= 128 and self.mode == "synchronet-utf8" else bytes([b])
                continue
            if self.skip:
                self.skip -= 1
                continue
            if b == 0xFF and self.mode == "wwiv-relay":
                self.skip = 2
                continue
            if b == 10:
                out += b"\r\n"
            else:
                out.append(b)
        return bytes(out)


def telnet_escape(data):
    return data.replace(b"\xff", b"\xff\xff")


class TelnetClient:
    """The caller's telnet: takes commands out, undoubles IAC, agrees to
    binary, echo and suppress-go-ahead from the door and to binary and
    suppress-go-ahead itself, refuses the rest."""

    def __init__(self):
        self.state, self.cmd = 0, 0

    def feed(self, data):
        out, reply = bytearray(), bytearray()
        for b in data:
            if self.state == 0:
                if b == IAC:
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
                if self.cmd == WILL:
                    reply += bytes([IAC, DO if b in (BINARY, ECHO, SGA) else DONT, b])
                elif self.cmd == DO:
                    reply += bytes([IAC, WILL if b in (BINARY, SGA) else WONT, b])
                self.state = 0
            elif self.state == 3:
                if b == IAC:
                    self.state = 4
            else:
                self.state = 0 if b == SE else 3
        return bytes(out), bytes(reply)
