// Benchmark support: the door's COM2 in this process, on one end of a
// socket pair (sv[1] is the caller's end), set up as a door's start sets it.
#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include "platform/host/clock.h"
#include "platform/host/line/line.h"
#include "platform/pc/pc.h"
#include "serial/com.h"
#include "session/session.h"

struct InProcessLine {
    int sv[2];
    HostLine* line;
    InProcessLine() {
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        line = new HostLine(2, PcUart(2), LineSocket(sv[0], true));
        PcAttachLine(2, line);
        DoorSession.comPort = 2;
        DoorSession.baudRate = 38400;
        DoorSession.statusLineEnabled = false;
        DosTime now;
        GetTime(now);
        DoorSession.doorStartTime = {now.hour, now.minute, now.second};
        ComOpen(2, 0, true, true);
        ComSetParams(38400, 8, 0, 1);
    }
    ~InProcessLine() {
        ComClose();
        PcAttachLine(2, nullptr);
        delete line;
        close(sv[1]);
    }
};
