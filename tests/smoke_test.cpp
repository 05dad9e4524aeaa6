// A first end-to-end pass of the dialogue in a local logon, in-process.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "door/download.h"
#include "framework/startup.h"
#include "framework/session.h"
#include "platform/keyboard.h"
#include "support/door_fixture.h"

class SmokeTest : public DoorTest {};

TEST_F(SmokeTest, LocalLogonRunsTheWholeDialogue) {
    char dir[] = "/tmp/qmg-smoke-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    std::ofstream(d + "/door.cfg") << "TRIBBS\r\n.\r\n\r\n\r\n0\r\nC:\\FILES\\DEMO.ZIP\r\nDownload\r\nProtocol\r\n";
    std::ofstream(d + "/tribbs.sys") << "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n14\r\nabc\r\n";
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    SetCommandLine("door.cfg /L");
    TypeKeys("Ada\r");
    TypeKeys("yz");
    int code = ExitCodeOf([] {
        DoorStartup();
        DoorMain();
    });
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ToStd(DoorSession.userName), "Ada");
}
