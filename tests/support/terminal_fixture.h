// Test support for the sysop's terminal in-process: a pty pair whose slave
// the display opens as its terminal, and a fixture that opens the display
// on it for a TERM and renders what comes out with libvterm. Times in ms.
#pragma once
#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "framework/reset.h"
#include "platform/host/clock.h"
#include "platform/host/display.h"
#include "platform/pc/video.h"
#include "support/pty_door.h"
#include "support/vterm_screen.h"

using Clock = std::chrono::steady_clock;

inline int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

inline void SleepMs(int ms) {
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// A pty pair: the display opens the slave by name; the test holds the
// master (keys in, picture out) and a slave descriptor to read its modes.
class PtyPair {
public:
    explicit PtyPair(int columns = 80, int rows = 25) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        termios modes = ShellTerminalModes();
        char name[256];
        if (openpty(&master_, &slave_, name, &modes, &size) == 0) {
            slaveName_ = name;
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~PtyPair() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    bool ok() const { return master_ >= 0; }
    const char* slaveName() const { return slaveName_.c_str(); }
    int slave() const { return slave_; }

    void Write(std::string_view bytes) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
    }
    // What the terminal received, once it has been quiet for quietMs (a
    // pty hands bytes on asynchronously, so "written" is not yet "readable").
    std::string Take(int quietMs = 30) {
        std::string out;
        char buf[65536];
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, quietMs) > 0) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    void Resize(int columns, int rows) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ioctl(master_, TIOCSWINSZ, &size);
    }

private:
    int master_ = -1, slave_ = -1;
    std::string slaveName_;
};

// Platform state the display touches, back to how a test found it.
inline void ResetPlatform() {
    ClockSetDevice(nullptr);
    DoorReset();
}

class TerminalTest : public ::testing::Test {
protected:
    void Open(const char* term) {
        ResetPlatform();
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(DisplayOpen(pty.slaveName(), term)) << term;
        Render();
    }
    void TearDown() override {
        DisplayShutdown();
        pty.Take(5);
        ResetPlatform();
    }
    // Feeds what the terminal received so far into the screen.
    void Render() { screen.Feed(pty.Take()); }
    void Draw() {
        DisplayRefresh();
        Render();
    }
    void Put(int column, int row, Byte ch, Byte attr) {
        Byte* cell = &VideoMemory[((row - 1) * kScreenColumns + column - 1) * 2];
        cell[0] = ch;
        cell[1] = attr;
        DisplayMarkDirty();
    }

    PtyPair pty;
    VtermScreen screen;
};

