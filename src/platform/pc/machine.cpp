// The table the Linux side fills in, and the latches its signal handlers set.
#include "platform/pc/machine.h"

#include <unistd.h>

#include <cerrno>

// Static and zeroed, so every entry is null until filled in, which the wrappers test for.
MachineHost machineHost = {};

volatile std::sig_atomic_t breakPending = 0;
volatile std::sig_atomic_t endSignalPending = 0;
volatile std::sig_atomic_t endSignalReceived = 0;
volatile std::sig_atomic_t endSignalNumber = 0;
volatile std::sig_atomic_t programGroup = 0;

void MachineEndWithoutKeyboard() {
    // Should the hook be empty or return, _exit still ends the process, without atexit handlers or
    // stdio flushing.
    if (machineHost.endWithoutKeyboard) machineHost.endWithoutKeyboard();
    _exit(1);
}

void MachineWriteAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t w = write(fd, text, length);
        if (w < 0 && errno == EINTR) continue;
        // Zero ends the loop as well, since retrying without progress could spin for ever.
        if (w <= 0) return;
        text += w;
        length -= static_cast<size_t>(w);
    }
}

void MachineReport(int fd, const char* text, size_t length) {
    if (machineHost.report) {
        machineHost.report(fd, text, length);
        return;
    }
    MachineWriteAll(fd, text, length);
}
