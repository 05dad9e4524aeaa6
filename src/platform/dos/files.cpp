// DOS text and record files with the pending I/O status that every operation
// leaves instead of failing, over the file store (host_files.cpp for the
// host's files).
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace {
Word pendingIo = 0;
DosFileStore* chosenStore = nullptr;  // nullptr: the host's files

DosFileStore& Store() { return chosenStore ? *chosenStore : DosHostFiles(); }

// A file that never ends (a device such as /dev/zero) must not hold the door:
// an end signal or Ctrl-Break latched meanwhile ends it here as it would at
// the next key read or console write.
void CheckEndSignals() {
    if (breakPending | endSignalPending) ConsoleCheckBreak();
}

// Next byte of a text file, or -1 at its end (Ctrl-Z or the physical end).
int PeekByte(TextFile& f) {
    if (f.atEnd) return -1;
    if (f.bufPos >= f.bufLen) {
        CheckEndSignals();
        long n = Store().Read(f.fd, f.buffer, sizeof f.buffer);
        if (n < 0) {
            IoSetError(ioerr::DiskRead);
            f.atEnd = true;
            return -1;
        }
        if (n == 0) {
            f.atEnd = true;
            return -1;
        }
        f.bufPos = 0;
        f.bufLen = static_cast<int>(n);
    }
    Byte b = f.buffer[f.bufPos];
    if (b == 26) {
        f.atEnd = true;
        return -1;
    }
    return b;
}

bool ReadUsable(TextFile& f) {
    if (pendingIo) return false;
    if (!f.isOpen) {
        IoSetError(ioerr::FileNotOpen);
        return false;
    }
    return true;
}
}  // namespace

Word IoStatus() {
    Word code = pendingIo;
    pendingIo = 0;
    return code;
}

void IoSetError(Word code) {
    if (pendingIo == 0) pendingIo = code;
}

void IoCheck() {
    Word code = IoStatus();
    if (code != 0) RunError(code);
}

void DosSetFileStore(DosFileStore* store) { chosenStore = store; }

void TextOpen(TextFile& f, const PString& dosName) {
    if (f.isOpen) TextClose(f);
    f.atEnd = false;
    f.bufPos = f.bufLen = 0;
    Word error = 0;
    f.fd = Store().Open(dosName, false, error);
    f.isOpen = f.fd >= 0;
    DosNoteOpen(dosName, f.isOpen ? 0 : error);
    if (!f.isOpen) IoSetError(error);
}

void TextClose(TextFile& f) {
    if (!f.isOpen) {
        pendingIo = ioerr::FileNotOpen;
        return;
    }
    if (!Store().Close(f.fd)) pendingIo = ioerr::AccessDenied;
    f.fd = -1;
    f.isOpen = false;
}

// Files written on Linux end their lines with LF alone: that ends a line
// too, as CR and CR LF do. No file a DOS BBS wrote reads differently.
void ReadString(TextFile& f, PString& s) {
    PStrClear(s);
    if (!ReadUsable(f)) return;
    for (int c; (c = PeekByte(f)) >= 0 && c != 13 && c != 10 && s.length < 255; ++f.bufPos)
        s.chars[s.length++] = static_cast<char>(c);
}

void SkipLine(TextFile& f) {
    if (!ReadUsable(f)) return;
    for (int c; (c = PeekByte(f)) >= 0;) {
        ++f.bufPos;
        if (c == 10) return;
        if (c == 13) {
            if (PeekByte(f) == 10) ++f.bufPos;
            return;
        }
    }
}

void ReadAnyLine(TextFile& f, PString& s) {
    PStrClear(s);
    if (!ReadUsable(f)) return;
    int c;
    while ((c = PeekByte(f)) >= 0 && c != 13 && c != 10) {
        if (s.length < 255) s.chars[s.length++] = static_cast<char>(c);
        ++f.bufPos;
    }
    if (c < 0) return;
    ++f.bufPos;
    if (c == 13 && PeekByte(f) == 10) ++f.bufPos;
}

bool TextEof(TextFile& f) { return !f.isOpen || PeekByte(f) < 0; }

namespace {
LongInt ReadNumberToken(TextFile& f, bool dropFraction) {
    if (!ReadUsable(f)) return 0;
    int c;
    while ((c = PeekByte(f)) >= 0 && c <= 32) ++f.bufPos;
    if (c < 0) return 0;
    PString token;
    PStrClear(token);
    while ((c = PeekByte(f)) > 32) {
        if (token.length < 32) PStrAppendChar(token, static_cast<char>(c));
        ++f.bufPos;
    }
    if (dropFraction) {
        int dot = 0;
        while (dot < token.length && token[dot] != '.') ++dot;
        bool digits = dot < token.length;
        for (int i = dot + 1; i < token.length; ++i) digits = digits && token[i] >= '0' && token[i] <= '9';
        if (digits && dot > 0) token.length = static_cast<Byte>(dot);
    }
    bool ok = false;
    LongInt value = StringToNumber(token, &ok);
    if (!ok) {
        IoSetError(ioerr::InvalidNumber);
        return 0;
    }
    return value;
}
}  // namespace

LongInt ReadNumber(TextFile& f) { return ReadNumberToken(f, false); }
LongInt ReadWholeNumber(TextFile& f) { return ReadNumberToken(f, true); }

LongInt StringToNumber(const PString& s, bool* ok) {
    if (ok) *ok = false;
    int i = 0;
    while (i < s.length && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.length && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.length) return 0;
    uint64_t value = 0;
    if (s[i] == '$') {
        if (++i >= s.length) return 0;
        for (; i < s.length; ++i) {
            char c = s[i];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return 0;
            value = value * 16 + d;
            if (value > 0xFFFFFFFFu) return 0;
        }
        // Hexadecimal gives the 32-bit pattern: $FFFFFFFF is -1.
        auto pattern = static_cast<LongInt>(static_cast<uint32_t>(value));
        if (ok) *ok = true;
        return negative ? static_cast<LongInt>(0u - static_cast<uint32_t>(pattern)) : pattern;
    }
    for (; i < s.length; ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        value = value * 10 + (s[i] - '0');
        if (value > 2147483648u) return 0;
    }
    if (!negative && value > 2147483647u) return 0;
    if (ok) *ok = true;
    return negative ? static_cast<LongInt>(-static_cast<int64_t>(value)) : static_cast<LongInt>(value);
}

void RecordOpen(RecordFile& f, const PString& dosName, Word recordSize) {
    if (f.isOpen) RecordClose(f);
    Word error = 0;
    f.recordSize = recordSize;
    f.fd = Store().Open(dosName, true, error);
    f.isOpen = f.fd >= 0;
    DosNoteOpen(dosName, f.isOpen ? 0 : error);
    if (!f.isOpen) IoSetError(error);
}

void RecordSeek(RecordFile& f, LongInt record) {
    if (pendingIo) return;
    if (!f.isOpen) {
        IoSetError(ioerr::FileNotOpen);
        return;
    }
    // DOS takes the position as an unsigned 32-bit number: a negative record
    // lands far beyond the end, where the next read comes up short (error 100).
    uint32_t where = static_cast<uint32_t>(record) * f.recordSize;
    if (!Store().Seek(f.fd, where)) IoSetError(ioerr::DiskRead);
}

void RecordRead(RecordFile& f, void* buffer) {
    if (pendingIo) return;
    if (!f.isOpen) {
        IoSetError(ioerr::FileNotOpen);
        return;
    }
    size_t got = 0;
    auto* out = static_cast<Byte*>(buffer);
    while (got < f.recordSize) {
        CheckEndSignals();
        long n = Store().Read(f.fd, out + got, f.recordSize - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < f.recordSize) IoSetError(ioerr::DiskRead);
}

void RecordClose(RecordFile& f) {
    if (!f.isOpen) {
        pendingIo = ioerr::FileNotOpen;
        return;
    }
    Store().Close(f.fd);
    f.fd = -1;
    f.isOpen = false;
}
