// The call log over syslog and the DOOR_LOG file, and the sysop's messages
// over the display's parting text or standard error.
#include "platform/pc/machine.h"
#include "platform/host/log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/host/display.h"
#include "platform/host/host.h"
#include "platform/host/fds.h"
#include "platform/host/text.h"

namespace {
constexpr size_t kLineBytes = 1024;

char nodeTag[kLineBytes];  // "[node ...] " or empty

// ISO 8601 local time with the offset from UTC (2026-12-24T09:21:05+01:00).
size_t Timestamp(char* out, size_t size) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    size_t n = strftime(out, size, "%Y-%m-%dT%H:%M:%S", &local);
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    int m = std::snprintf(out + n, size - n, "%c%02ld:%02ld", sign, offset / 60, offset % 60);
    return n + (m > 0 ? static_cast<size_t>(m) : 0);
}

void AppendToFile(const char* path, const char* utf8) {
    // The file may sit in a directory others can write to: a link planted
    // there (dangling ones included) must not make the door write, or
    // create, a file elsewhere, and only a regular file is a log. The open
    // never blocks (a FIFO without a reader) and never takes a terminal.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                  0640);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return;
    }
    char line[2 * kLineBytes + 64];
    size_t n = Timestamp(line, 40);
    n += static_cast<size_t>(std::snprintf(line + n, sizeof line - n, " quillmarrowgate[%d]: %s%s\n",
                                           static_cast<int>(getpid()), nodeTag, utf8));
    if (n >= sizeof line) {
        n = sizeof line;
        line[n - 1] = '\n';
    }
    // One write, so lines of nodes that share the file never interleave.
    ssize_t ignored = write(fd, line, n);
    (void)ignored;
    close(fd);
}

// The system log, spoken to as the C library's syslog() does (RFC 3164 over
// the /dev/log socket), but over a socket of the door's own, kept with its
// other descriptors out of the numbers a BBS hands over, and never waited
// on. Without a daemon the door looks once, and after a failure again only
// once a minute, rather than at every line.
constexpr int64_t kSyslogRetrySeconds = 60;
int64_t syslogRetryAt = 0;
int syslogFd = -1;
bool syslogStream = false;  // /dev/log as a stream socket: each message ends in a NUL

bool SyslogConnect() {
    sockaddr_un where = {};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", _PATH_LOG);
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        int s = HostFdAside(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        if (s < 0) return false;
        if (connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) {
            syslogFd = s;
            syslogStream = type == SOCK_STREAM;
            return true;
        }
        int e = errno;
        close(s);
        if (e != EPROTOTYPE) return false;
    }
    return false;
}

bool SyslogListening() {
    if (syslogFd >= 0) return true;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (syslogRetryAt != 0 && now.tv_sec < syslogRetryAt) return false;
    if (SyslogConnect()) return true;
    syslogRetryAt = now.tv_sec + kSyslogRetrySeconds;
    return false;
}

void Syslog(int priority, const char* line) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char message[2 * kLineBytes + 96];
    int n = std::snprintf(message, sizeof message, "<%d>%s %2d %02d:%02d:%02d quillmarrowgate[%d]: %s%s",
                          LOG_USER | priority, kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, static_cast<int>(getpid()), nodeTag, line);
    if (n < 0) return;
    size_t length = static_cast<size_t>(n) < sizeof message ? static_cast<size_t>(n) : sizeof message - 1;
    if (syslogStream) ++length;  // the NUL snprintf wrote
    // A daemon that went away and came back has a new socket: once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (send(syslogFd, message, length, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0 || errno == EAGAIN) return;
        close(syslogFd);
        syslogFd = -1;
        if (attempt == 0 && !SyslogConnect()) return;
    }
}

void Log(const char* line, LogLevel level) {
    if (SyslogListening()) {
        int priority = level == LogLevel::Error ? LOG_ERR : level == LogLevel::Warning ? LOG_WARNING : LOG_INFO;
        Syslog(priority, line);
    }
    const char* file = std::getenv("DOOR_LOG");
    if (file && *file) AppendToFile(file, line);
}

// Texts already told, by hash, so that each is said once.
uint32_t told[64];
int toldCount = 0;

bool AlreadyTold(const char* text) {
    uint32_t h = 2166136261u;
    for (const char* p = text; *p; ++p) h = (h ^ static_cast<Byte>(*p)) * 16777619u;
    for (int i = 0; i < toldCount; ++i)
        if (told[i] == h) return true;
    if (toldCount < 64) told[toldCount++] = h;
    return false;
}
}  // namespace

// An event stays one line, and what a caller or a file brought in reaches
// the log file and syslog (and whoever reads them on a terminal) escaped or
// as glyphs, never as a control code.
void HostLog(const char* text, LogLevel level) {
    char line[kLineBytes];
    HostSafeText(text, std::strlen(text), line, sizeof line, false);
    Log(line, level);
}

void HostLog(const PString& text, LogLevel level) {
    char line[kLineBytes];
    HostSafeDoorText(text.chars, text.length, line, sizeof line, false);
    Log(line, level);
}

void HostLogSetNode(const PString& node) {
    char text[kLineBytes - 8];
    HostSafeDoorText(node.chars, node.length, text, sizeof text, false);
    std::snprintf(nodeTag, sizeof nodeTag, text[0] ? "[%s] " : "%s", text);
}

void HostTellSysop(const char* text) {
    HostLog(text, LogLevel::Warning);
    if (AlreadyTold(text)) return;
    char said[kLineBytes];
    std::snprintf(said, sizeof said, "quillmarrowgate: %s\n", text);
    DisplayAddFarewell(said);
}

namespace {
void LogText(const char* text) { HostLog(text); }
void LogFailure(const char* text) { HostLog(text, LogLevel::Error); }

const bool installed = [] {
    machineHost.tellSysop = HostTellSysop;
    machineHost.log = LogText;
    machineHost.logFailure = LogFailure;
    return true;
}();
}  // namespace
