// A first end-to-end pass of the dialogue in a local logon, in-process: the
// keys answer the question and pick Zmodem, and the driver, a script that
// writes down its command tail, is handed the line.
#include "door/download.h"
#include "session/session.h"
#include "framework/startup.h"
#include "platform/pc/keyboard.h"
#include "support/door_fixture.h"

class SmokeTest : public DoorTest {};

TEST_F(SmokeTest, LocalLogonRunsTheWholeDialogue) {
    DoorDir dir;
    dir.Write("door.cfg", "TRIBBS\r\n.\r\n\r\n\r\n0\r\nC:\\FILES\\DEMO.ZIP\r\nDownload\r\nProtocol\r\n");
    dir.Write("tribbs.sys", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n14\r\nabc\r\n");
    dir.Write("TTPROT.EXE", "#!/bin/sh\nprintf '%s' \"$*\" > tail.txt\n", true);
    SetCommandLine("door.cfg /L");
    TypeKeys("Ada\r");
    TypeKeys("yz");
    int code = ExitCodeOf([] {
        DoorStartup();
        DoorMain();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ToStd(DoorSession.userName), "Ada");
    EXPECT_EQ(ToStd(DoorSession.programTitle), "Quillmarrowgate v1.0");
    // Both answers were taken, and the driver ran with a local caller's tail.
    EXPECT_TRUE(KeyboardQueueEmpty());
    EXPECT_EQ(dir.Read("tail.txt"), "0 0 abc ZU C:\\FILES\\DEMO.ZIP");
    // The door's last clear: nothing of the dialogue is left in the window.
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(ScreenRowTrimmed(row), "") << row;
}
