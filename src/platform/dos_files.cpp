// DOS text and record files over host files: DOS names mapped to host paths
// without regard to case, the read-only attribute, and the pending I/O status
// that every operation leaves instead of failing.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos.h"

namespace {
Word pendingIo = 0;

Word ErrnoToDos(int e) {
    switch (e) {
        case ENOENT: return ioerr::FileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG: return ioerr::PathNotFound;
        default: return ioerr::AccessDenied;
    }
}

// Appends component comp (length n) to path, preferring an exact match and
// otherwise the first entry that matches without regard to case.
bool AppendComponent(char* path, size_t& len, const char* comp, size_t n) {
    if (len + n + 2 >= 4096) return false;
    if (len == 0 || path[len - 1] != '/') path[len++] = '/';
    std::memcpy(path + len, comp, n);
    path[len + n] = '\0';
    struct stat st;
    if (lstat(path, &st) == 0 || (n == 1 && comp[0] == '.') ||
        (n == 2 && comp[0] == '.' && comp[1] == '.')) {
        len += n;
        return true;
    }
    // No exact entry: look for one that differs only in case. The directory
    // part is cut off for opendir and the component put back afterwards, so a
    // name found nowhere still maps to itself (and opens as "not found").
    path[len] = '\0';
    DIR* dir = opendir(len ? path : "/");
    const char* found = comp;
    char match[256];
    if (dir) {
        while (dirent* e = readdir(dir)) {
            if (std::strlen(e->d_name) == n && strncasecmp(e->d_name, comp, n) == 0) {
                std::memcpy(match, e->d_name, n);
                found = match;
                break;
            }
        }
        closedir(dir);
    }
    std::memcpy(path + len, found, n);
    len += n;
    path[len] = '\0';
    return true;
}

// DOS tells a missing directory (3) from a missing file (2).
bool ParentIsDirectory(char* path) {
    char* slash = std::strrchr(path, '/');
    if (!slash || slash == path) return true;
    *slash = '\0';
    struct stat st;
    bool isDir = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    *slash = '/';
    return isDir;
}

// Opens a DOS name; read-only files (no write bits) refuse write access
// even to root, as DOS does.
int DosOpen(const PString& name, bool write, Word& error) {
    char path[4096];
    if (name.length == 0 || !DosMapPath(name, path)) {
        error = name.length == 0 ? ioerr::FileNotFound : ioerr::PathNotFound;
        return -1;
    }
    int fd = open(path, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = ErrnoToDos(errno);
        if (error == ioerr::FileNotFound && !ParentIsDirectory(path)) error = ioerr::PathNotFound;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        (write && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)) {
        close(fd);
        error = ioerr::AccessDenied;
        return -1;
    }
    return fd;
}

// Next byte of a text file, or -1 at its end (Ctrl-Z or the physical end).
int PeekByte(TextFile& f) {
    if (f.atEnd) return -1;
    if (f.bufPos >= f.bufLen) {
        ssize_t n;
        do n = read(f.fd, f.buffer, sizeof f.buffer);
        while (n < 0 && errno == EINTR);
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

bool DosMapPath(const PString& dosName, char* out) {
    size_t len = 0;
    int i = 0;
    const char* s = dosName.chars;
    int n = dosName.length;
    bool absolute = false;
    if (n >= 2 && s[1] == ':' && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z')) {
        i = 2;
        absolute = true;
    }
    if (i < n && (s[i] == '\\' || s[i] == '/')) absolute = true;
    if (!absolute) {
        if (!getcwd(out, 4096)) return false;
        len = std::strlen(out);
    } else {
        out[0] = '\0';
    }
    while (i < n) {
        while (i < n && (s[i] == '\\' || s[i] == '/')) ++i;
        int start = i;
        while (i < n && s[i] != '\\' && s[i] != '/') ++i;
        if (i > start) {
            char comp[256];
            std::memcpy(comp, s + start, i - start);
            if (std::memchr(comp, '\0', i - start)) return false;
            if (!AppendComponent(out, len, comp, i - start)) return false;
        }
    }
    if (len == 0) {
        out[0] = '/';
        out[1] = '\0';
    }
    return true;
}

void TextOpen(TextFile& f, const PString& dosName) {
    if (f.isOpen) TextClose(f);
    f.atEnd = false;
    f.bufPos = f.bufLen = 0;
    Word error = 0;
    f.fd = DosOpen(dosName, false, error);
    f.isOpen = f.fd >= 0;
    if (!f.isOpen) IoSetError(error);
}

void TextClose(TextFile& f) {
    if (!f.isOpen) {
        pendingIo = ioerr::FileNotOpen;
        return;
    }
    if (close(f.fd) != 0 && errno != EINTR) pendingIo = ioerr::AccessDenied;
    f.fd = -1;
    f.isOpen = false;
}

void ReadString(TextFile& f, PString& s) {
    PStrClear(s);
    if (!ReadUsable(f)) return;
    for (int c; (c = PeekByte(f)) >= 0 && c != 13 && s.length < 255; ++f.bufPos)
        s.chars[s.length++] = static_cast<char>(c);
}

void SkipLine(TextFile& f) {
    if (!ReadUsable(f)) return;
    for (int c; (c = PeekByte(f)) >= 0;) {
        ++f.bufPos;
        if (c == 13) {
            if (PeekByte(f) == 10) ++f.bufPos;
            return;
        }
    }
}

LongInt ReadNumber(TextFile& f) {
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
    bool ok = false;
    LongInt value = StringToNumber(token, &ok);
    if (!ok) {
        IoSetError(ioerr::InvalidNumber);
        return 0;
    }
    return value;
}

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
    f.fd = DosOpen(dosName, true, error);
    f.isOpen = f.fd >= 0;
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
    if (lseek(f.fd, static_cast<off_t>(where), SEEK_SET) < 0) IoSetError(ioerr::DiskRead);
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
        ssize_t n = read(f.fd, out + got, f.recordSize - got);
        if (n < 0 && errno == EINTR) continue;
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
    close(f.fd);
    f.fd = -1;
    f.isOpen = false;
}
