// Layer session: the door's state record. Uses only the platform's types.
//
// The one record of door-wide state, with its defaults.
#pragma once
#include "platform/pc/types.h"

struct DoorTime { Word hour, minute, second; };

struct DoorSessionRecord {
    PString userName;
    PString firstName;
    PString programTitle;
    PString userLocation;
    PString userPhone;
    bool ansiGraphics = true;
    Integer securityLevel = 0;
    LongInt baudRate = 0;
    Integer minutesAllowed = 60;
    PString configLine3;
    PString configLine4;
    LongInt lockedBaud = 0;
    PString dropFileDir;
    PString userAlias;
    bool errorCorrecting = false;
    Integer nodeNumber = 1;
    Integer customIrq = 0;
    bool statusLineEnabled = true;
    bool statusHelpShown = false;
    Word videoSegment = 0xB800;
    bool ctsFlowControl = true;
    bool xonXoffFlowControl = true;
    bool inChat = false;
    Integer comPort = 0;
    DoorTime doorStartTime = {0, 0, 0};
};

extern DoorSessionRecord DoorSession;

// Back to the load-time defaults (for tests; the door itself never resets).
void DoorSessionReset();
