// The host's files behind the DOS file layer: DOS names mapped to host paths
// without regard to case, the read-only attribute, and opens and reads that
// never wait (a configuration or drop file may be a FIFO or a device).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace {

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
    // The entries are read in steps into a buffer here, not through
    // opendir, whose 32 KB buffer would stay in the heap of every door.
    path[len] = '\0';
    int dir = open(len ? path : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char* found = comp;
    char match[256];
    if (dir >= 0) {
        alignas(dirent64) char entries[1024];
        long got;
        while (found == comp && (got = getdents64(dir, entries, sizeof entries)) > 0) {
            for (long at = 0; at < got;) {
                const dirent64* e = reinterpret_cast<const dirent64*>(entries + at);
                at += e->d_reclen;
                if (std::strlen(e->d_name) == n && strncasecmp(e->d_name, comp, n) == 0) {
                    std::memcpy(match, e->d_name, n);
                    found = match;
                    break;
                }
            }
        }
        close(dir);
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

// A FIFO or device that has nothing to read now would hold the door in its
// first read; it counts as a file that cannot be opened. Regular files
// always can be read.
bool ReadableNow(int fd, const struct stat& st) {
    if (S_ISREG(st.st_mode)) return true;
    pollfd p = {fd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r == 1 && (p.revents & POLLIN) != 0;
}

struct HostFiles final : DosFileStore {
    // Read-only files (no write bits) refuse write access even to root, as
    // DOS does. O_NONBLOCK: opening a FIFO with no writer must not wait.
    int Open(const PString& name, bool write, Word& error) override {
        char path[4096];
        if (name.length == 0 || !DosMapPath(name, path)) {
            error = name.length == 0 ? ioerr::FileNotFound : ioerr::PathNotFound;
            return -1;
        }
        int fd = MachineFdAside(open(path, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (fd < 0) {
            error = ErrnoToDos(errno);
            if (error == ioerr::FileNotFound && !ParentIsDirectory(path)) error = ioerr::PathNotFound;
            return -1;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
            (write && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) || !ReadableNow(fd, st)) {
            close(fd);
            error = ioerr::AccessDenied;
            return -1;
        }
        return fd;
    }

    // A read that would wait (EAGAIN) fails like any other.
    long Read(int fd, Byte* buffer, size_t n) override {
        ssize_t r;
        do r = read(fd, buffer, n);
        while (r < 0 && errno == EINTR);
        return r < 0 ? -1 : static_cast<long>(r);
    }

    bool Seek(int fd, uint32_t position) override {
        return lseek(fd, static_cast<off_t>(position), SEEK_SET) >= 0;
    }

    bool Close(int fd) override { return close(fd) == 0 || errno == EINTR; }
} hostFiles;

}  // namespace

DosFileStore& DosHostFiles() { return hostFiles; }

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
