// The call log over syslog and the DOOR_LOG file, and the sysop's messages
// over the display's parting text or standard error.
#include "platform/machine.h"
#include "platform/host_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/display.h"
#include "platform/host.h"
#include "platform/host_text.h"

namespace {
constexpr size_t kLineBytes = 1024;
bool syslogOpen = false;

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
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char line[kLineBytes + 64];
    size_t n = strftime(line, 32, "%Y-%m-%d %H:%M:%S", &local);
    n += static_cast<size_t>(std::snprintf(line + n, sizeof line - n, " quillmarrowgate[%d]: %s\n",
                                           static_cast<int>(getpid()), utf8));
    if (n >= sizeof line) {
        n = sizeof line;
        line[n - 1] = '\n';
    }
    // One write, so lines of nodes that share the file never interleave.
    ssize_t ignored = write(fd, line, n);
    (void)ignored;
    close(fd);
}

void Log(const char* line) {
    if (!syslogOpen) {
        openlog("quillmarrowgate", LOG_PID, LOG_USER);
        syslogOpen = true;
    }
    syslog(LOG_INFO, "%s", line);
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
void HostLog(const char* text) {
    char line[kLineBytes];
    HostSafeText(text, std::strlen(text), line, sizeof line, false);
    Log(line);
}

void HostLog(const PString& text) {
    char line[kLineBytes];
    HostSafeDoorText(text.chars, text.length, line, sizeof line, false);
    Log(line);
}

void HostTellSysop(const char* text) {
    HostLog(text);
    if (AlreadyTold(text)) return;
    char said[kLineBytes];
    std::snprintf(said, sizeof said, "quillmarrowgate: %s\n", text);
    DisplayAddFarewell(said);
}

namespace {
void LogText(const char* text) { HostLog(text); }

const bool installed = [] {
    machineHost.tellSysop = HostTellSysop;
    machineHost.log = LogText;
    return true;
}();
}  // namespace
