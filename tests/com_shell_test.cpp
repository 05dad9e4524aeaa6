// The receive ring while the sysop's DOS shell runs: the port stays open and
// the shell never gets the caller's line, so what the caller types meanwhile
// is taken by the interrupt handler and waits in the ring. The line is the
// platform's own, opened from DOOR_COM2 (a unix socket the test listens on).
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "session/session.h"
#include "platform/dos/dos.h"
#include "platform/host/line/line.h"
#include "platform/pc/pc.h"
#include "serial/com.h"
#include "support/door_fixture.h"
#include "sysop/sysop.h"

namespace {
int RingCount() {
    return (comState.ringTail.load() - comState.ringHead.load()) & 1023;
}

class ComShellTest : public DoorTest {};

TEST_F(ComShellTest, WhatTheCallerTypesDuringTheShellWaitsInTheRing) {
    char dirTemplate[] = "/tmp/qmg-shellring-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string shell = dir + "/shell.sh";
    std::ofstream(shell) << "#!/bin/sh\ncd \"$(dirname \"$0\")\"\n: > running\n"
                            "while [ ! -e go ]; do sleep 0.01; done\n";
    chmod(shell.c_str(), 0755);
    setenv("COMSPEC", shell.c_str(), 1);

    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir + "/line";
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 1), 0);
    setenv("DOOR_COM2", ("unix:" + path).c_str(), 1);

    PcReset();
    LineInstall();
    DoorSession.comPort = 2;
    DoorSession.baudRate = 38400;
    ComOpen(2, 0, true, true);
    int caller = accept(server, nullptr, nullptr);
    ASSERT_GE(caller, 0);
    ASSERT_TRUE(ComCarrier());

    const std::string typed = "typed in the shell";
    std::atomic<bool> takenDuringShell{false};
    std::thread callerSide([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (access((dir + "/running").c_str(), F_OK) != 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(send(caller, typed.data(), typed.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(typed.size()));
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (RingCount() < static_cast<int>(typed.size()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        takenDuringShell = RingCount() == static_cast<int>(typed.size());
        std::ofstream(dir + "/go") << "";  // the shell may end now
    });
    SysopDosShell();
    callerSide.join();

    EXPECT_EQ(DosLastProgramStatus(), 0);  // the shell ran, and ended by itself
    EXPECT_TRUE(takenDuringShell) << "the bytes waited for the shell's end";
    std::string ring;
    while (ComCharReady()) ring += static_cast<char>(ComReadChar());
    EXPECT_EQ(ring, typed);

    ComClose();
    close(caller);
    close(server);
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
}
}  // namespace
