// What the real door tells the sysop in plain words, once, after its end on
// the sysop's terminal (a pty) or on standard error without one: a protocol
// driver that cannot run or fails, the file a run-time error stop could not
// open, the listening line's wait, and a terminal too small for the screen
// (which is also said at once, in a short note on the sysop's side alone).
// The caller's side stays as it was.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "support/fault_caller.h"
#include "support/pty_door.h"

namespace {
const std::string kQuestion = "Download the demo (Y/n):";

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void ReplaceDriver(const NodeDir& node, const std::string& script, bool executable = true) {
    unlink((node.Path() + "/TTPROT.EXE").c_str());  // the node's is a link into tools/
    node.Write("TTPROT.EXE", script, executable);
}

// The node's door as a local logon on the pty, through to the driver.
std::optional<int> LocalCallToTheDriver(const NodeDir& node, PtyDoor*& out,
                                        std::unique_ptr<PtyDoor>& holder, int columns = 80,
                                        int rows = 25) {
    PtyDoorOptions o;
    o.args = {"door.cfg", "/L"};
    o.cwd = node.Path();
    o.columns = columns;
    o.rows = rows;
    holder = std::make_unique<PtyDoor>(o);
    out = holder.get();
    if (!out->WaitForText("enter your name")) return std::nullopt;
    out->Send("Ada\r");
    if (!out->WaitForText("(Y/n)")) return std::nullopt;
    out->Send("y");
    if (!out->WaitForText("Pick a protocol")) return std::nullopt;
    out->Send("z");
    return out->WaitForExit();
}

// The pty's output after the door left its screen: the parting text.
std::string AfterTheEnd(const PtyDoor& door) {
    const std::string& out = door.Output();
    size_t leave = out.rfind("\x1b[?1049l");
    return leave == std::string::npos ? out : out.substr(leave);
}

// The dialogue's TRIBBS.SYS is missing from the current directory; the drop
// file is read from drop/.
void DropFileElsewhere(const NodeDir& n) {
    mkdir((n.Path() + "/drop").c_str(), 0755);
    rename((n.Path() + "/TRIBBS.SYS").c_str(), (n.Path() + "/drop/TRIBBS.SYS").c_str());
    std::string cfg = n.Read("door.cfg");
    cfg.replace(cfg.find("\r\n") + 2, n.Path().size() + 1, n.Path() + "/drop/");
    n.Write("door.cfg", cfg);
}
}  // namespace

TEST(SysopMessagesTest, ADriverThatCannotRunOrFailsIsNamedOnceAfterTheEnd) {
    struct Case {
        const char* name;
        std::function<void(const NodeDir&)> driver;
        std::string said;  // after "quillmarrowgate: "; {D} is the node directory
    };
    const Case cases[] = {
        {"missing", [](const NodeDir& n) { unlink((n.Path() + "/TTPROT.EXE").c_str()); },
         "cannot run TTPROT.EXE: {D}/TTPROT.EXE does not exist (looked for in {D})."},
        {"a directory",
         [](const NodeDir& n) {
             unlink((n.Path() + "/TTPROT.EXE").c_str());
             mkdir((n.Path() + "/TTPROT.EXE").c_str(), 0755);
         },
         "cannot run TTPROT.EXE: {D}/TTPROT.EXE is a directory (looked for in {D})."},
        {"not executable", [](const NodeDir& n) { ReplaceDriver(n, "#!/bin/sh\n", false); },
         "cannot run TTPROT.EXE: {D}/TTPROT.EXE is not executable (looked for in {D})."},
        {"its interpreter missing",
         [](const NodeDir& n) { ReplaceDriver(n, "#!/no/such/interpreter\n"); },
         "cannot run TTPROT.EXE: {D}/TTPROT.EXE cannot be started: the interpreter or loader it "
         "names is missing (looked for in {D})."},
        {"exit status 3", [](const NodeDir& n) { ReplaceDriver(n, "#!/bin/sh\nexit 3\n"); },
         "TTPROT.EXE ({D}/TTPROT.EXE) ended with exit status 3."},
        {"killed", [](const NodeDir& n) { ReplaceDriver(n, "#!/bin/sh\nkill -9 $$\n"); },
         "TTPROT.EXE ({D}/TTPROT.EXE) was ended by signal 9 (Killed)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeDir node;
        c.driver(node);
        std::string said = "quillmarrowgate: " + c.said;
        for (size_t at; (at = said.find("{D}")) != std::string::npos;) said.replace(at, 3, node.Path());
        PtyDoor* door = nullptr;
        std::unique_ptr<PtyDoor> holder;
        std::optional<int> code = LocalCallToTheDriver(node, door, holder);
        ASSERT_EQ(code, std::optional<int>(0)) << (door ? door->Screen().Dump() : "");
        EXPECT_EQ(Count(door->Output(), said), 1u) << AfterTheEnd(*door);
        EXPECT_EQ(Count(AfterTheEnd(*door), said), 1u) << AfterTheEnd(*door);
    }
    // A driver that does its job says nothing.
    NodeDir node;
    ReplaceDriver(node, "#!/bin/sh\nexit 0\n");
    PtyDoor* door = nullptr;
    std::unique_ptr<PtyDoor> holder;
    ASSERT_EQ(LocalCallToTheDriver(node, door, holder), std::optional<int>(0));
    EXPECT_EQ(Count(door->Output(), "quillmarrowgate:"), 0u) << AfterTheEnd(*door);
}

TEST(SysopMessagesTest, WithACallerTheMessageIsTheSysopsAlone) {
    // On a pty: the caller sees the dialogue as before and nothing of it.
    NodeDir node;
    unlink((node.Path() + "/TTPROT.EXE").c_str());
    const std::string said = "quillmarrowgate: cannot run TTPROT.EXE: " + node.Path() + "/TTPROT.EXE";
    {
        SocketCaller caller;
        PtyDoor door(DoorWithCaller(node, caller));
        caller.CloseDoorEnd();
        caller.Also(&door);
        ASSERT_TRUE(caller.WaitForText(kQuestion)) << caller.Screen().Dump();
        caller.Send("y");
        ASSERT_TRUE(caller.WaitForText("Pick a protocol")) << caller.Screen().Dump();
        caller.Send("z");
        ASSERT_TRUE(caller.WaitForEof()) << caller.Screen().Dump();
        ASSERT_EQ(door.WaitForExit(), std::optional<int>(0));
        EXPECT_NE(caller.Received().find("Activating protocol ......."), std::string::npos);
        EXPECT_EQ(caller.Received().find("quillmarrowgate"), std::string::npos) << caller.Received();
        EXPECT_EQ(Count(AfterTheEnd(door), said), 1u) << AfterTheEnd(door);
    }
    // Without a terminal: once, on standard error.
    std::string received;
    HeadlessRun run = HeadlessCall(node.Path(), "yz", {}, &received);
    ASSERT_EQ(run.exitCode, std::optional<int>(0)) << run.err;
    EXPECT_EQ(Count(run.err, said), 1u) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(received.find("quillmarrowgate"), std::string::npos) << received;
}

TEST(SysopMessagesTest, ARunTimeErrorReportIsFollowedByTheFileAndItsDirectory) {
    NodeDir node;
    DropFileElsewhere(node);
    const std::string report = "Runtime error 002 at ";
    const std::string said = "quillmarrowgate: run-time error 2: file TRIBBS.SYS not found in "
                             "directory " + node.Path() + ".";
    {
        PtyDoorOptions o;
        o.args = {"door.cfg", "/L"};
        o.cwd = node.Path();
        PtyDoor door(o);
        ASSERT_TRUE(door.WaitForText("enter your name")) << door.Screen().Dump();
        door.Send("Ada\r");
        ASSERT_EQ(door.WaitForExit(), std::optional<int>(2)) << door.Screen().Dump();
        const std::string& out = door.Output();
        size_t at = out.find(report), note = out.find(said);
        ASSERT_NE(at, std::string::npos) << out;
        ASSERT_NE(note, std::string::npos) << out;
        EXPECT_LT(at, note) << "the file is named after the report";
        EXPECT_EQ(Count(out, said), 1u);
    }
    HeadlessRun run = HeadlessCall(node.Path(), "");
    ASSERT_EQ(run.exitCode, std::optional<int>(2)) << run.err;
    EXPECT_EQ(Count(run.out, report), 1u) << run.out;
    EXPECT_EQ(Count(run.err, said), 1u) << run.err;
}

// A configuration file the door cannot use: which line, and what it must
// hold, after the start-up message; a file written on Linux (LF line ends)
// reads as the same file with CR LF.
TEST(SysopMessagesTest, AConfigurationErrorNamesTheLineAndWhatItMustHold) {
    struct Case {
        const char* name;
        std::string config;
        const char* fatal;  // empty: the door runs
        const char* said;
    };
    const Case cases[] = {
        {"an unknown BBS type", "MAXIMUS\r\n.\r\n\r\n\r\n0\r\n",
         "Error in configuration--invalid BBS type 'MAXIMUS'!",
         "configuration file door.cfg: line 1 must be the BBS type, one of GAP PCB SF RBBS WC TRIBBS "
         "WWIV DOOR32 BBSDEV."},
        {"a locked rate that is no number", "TRIBBS\r\n.\r\n\r\n\r\nfast\r\n",
         "Error in configuration file 'door.cfg'!",
         "configuration file door.cfg: line 5 must be the rate the serial port is locked at, or 0 "
         "when it is not locked."},
        {"LF line ends", "TRIBBS\n.\n\n\n0\nC:\\FILES\\DEMO.ZIP\nDownload the demo\nPick a protocol\n",
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeDir node;
        node.Write("door.cfg", c.config);
        PtyDoorOptions o;
        o.args = {"door.cfg"};
        if (!*c.fatal) o.args.push_back("/L");
        o.cwd = node.Path();
        PtyDoor door(o);
        if (!*c.fatal) {
            ASSERT_TRUE(door.WaitForText("enter your name")) << door.Screen().Dump();
            door.Send("Ada\r");
            ASSERT_TRUE(door.WaitForText(kQuestion)) << door.Screen().Dump();
            door.Send("n");
        }
        ASSERT_EQ(door.WaitForExit(), std::optional<int>(0)) << door.Screen().Dump();
        if (!*c.fatal) continue;
        const std::string& out = door.Output();
        EXPECT_NE(out.find(c.fatal), std::string::npos) << out;
        EXPECT_EQ(Count(out, c.said), 1u) << out;
    }
}

TEST(SysopMessagesTest, TheListeningLineSaysOnTheSysopsScreenThatItWaits) {
    // A free port, found by letting the kernel pick one.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
    int port = ntohs(a.sin_port);
    close(probe);

    NodeDir node;
    PtyDoorOptions o;
    o.args = {"door.cfg"};
    o.cwd = node.Path();
    o.env = {{"DOOR_COM2", "listen:" + std::to_string(port)}};
    PtyDoor door(o);
    const std::string waiting =
        "quillmarrowgate: waiting for a caller on 127.0.0.1 port " + std::to_string(port);
    EXPECT_TRUE(door.WaitForText(waiting)) << door.Screen().Dump();
    door.Signal(SIGTERM);
    EXPECT_TRUE(door.WaitForExit().has_value());
}

TEST(SysopMessagesTest, ATerminalSmallerThanTheScreenIsAskedToGrowAndWhatItHidNamed) {
    struct Case {
        int columns, rows;
        const char* request;
        const char* said;
        const char* note;  // at once, over the last row shown
    };
    const Case cases[] = {
        {80, 24, "\x1b[8;25;80t",
         "quillmarrowgate: the terminal has 80 columns and 24 rows, fewer than the door's 80 by 25: "
         "row 25 was not shown.",
         " Terminal 80x24, the door's screen 80x25: row 25 hidden"},
        {70, 20, "\x1b[8;25;80t",
         "quillmarrowgate: the terminal has 70 columns and 20 rows, fewer than the door's 80 by 25: "
         "rows 21 to 25 and columns 71 to 80 were not shown.",
         " Terminal 70x20: rows 21-25, columns 71-80 hidden"},  // the short form fits 70 columns
        {132, 24, "\x1b[8;25;132t",  // a wide terminal stays wide
         "quillmarrowgate: the terminal has 132 columns and 24 rows, fewer than the door's 80 by 25: "
         "row 25 was not shown.",
         " Terminal 132x24, the door's screen 80x25: row 25 hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        NodeDir node;
        ReplaceDriver(node, "#!/bin/sh\nexit 0\n");
        PtyDoor* door = nullptr;
        std::unique_ptr<PtyDoor> holder;
        ASSERT_EQ(LocalCallToTheDriver(node, door, holder, c.columns, c.rows), std::optional<int>(0));
        EXPECT_EQ(Count(door->Output(), c.request), 1u);
        EXPECT_EQ(Count(AfterTheEnd(*door), c.said), 1u) << AfterTheEnd(*door);
        EXPECT_NE(door->Output().find(c.note), std::string::npos) << door->Output();
    }
    // A terminal that grows as asked: nothing to say, and the status area's
    // second row is drawn.
    NodeDir node;
    PtyDoorOptions o;
    o.args = {"door.cfg", "/L"};
    o.cwd = node.Path();
    o.rows = 24;
    PtyDoor door(o);
    ASSERT_TRUE(door.WaitFor([&] { return door.Output().find("\x1b[8;25;80t") != std::string::npos; }));
    winsize ws = {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(ioctl(door.MasterFd(), TIOCSWINSZ, &ws), 0);
    ASSERT_TRUE(door.WaitForText("enter your name")) << door.Screen().Dump();
    door.Send("Ada\r");
    ASSERT_TRUE(door.WaitForText("(Y/n)")) << door.Screen().Dump();
    door.Send(ptykeys::F9);
    ASSERT_EQ(door.WaitForExit(), std::optional<int>(0));
    EXPECT_EQ(Count(door.Output(), "were not shown"), 0u) << AfterTheEnd(door);
    EXPECT_EQ(Count(door.Output(), "was not shown"), 0u) << AfterTheEnd(door);
    EXPECT_NE(door.Output().find("\x1b[25;1H"), std::string::npos) << "row 25 never drawn";
}

TEST(SysopMessagesTest, An80x24TerminalSaysAtOnceOnTheSysopsSideAloneThatRow25IsHidden) {
    const std::string note = "Terminal 80x24, the door's screen 80x25: row 25 hidden";
    NodeDir node;
    SocketCaller caller;
    PtyDoorOptions o = DoorWithCaller(node, caller);
    o.rows = 24;
    PtyDoor door(o);
    caller.CloseDoorEnd();
    caller.Also(&door);
    // Said while the door asks its question, over the one status row shown.
    ASSERT_TRUE(caller.WaitForText(kQuestion)) << caller.Screen().Dump();
    ASSERT_TRUE(door.WaitFor([&] { return door.Screen().RowText(24).find(note) != std::string::npos; }))
        << door.Screen().Dump();
    EXPECT_TRUE(door.Screen().Contains(kQuestion)) << door.Screen().Dump();
    // After a few seconds the status row is back, untouched by the note.
    ASSERT_TRUE(door.WaitFor([&] { return door.Screen().RowText(24).find("Ada Lovelace") != std::string::npos; }))
        << door.Screen().Dump();
    EXPECT_EQ(door.Screen().RowText(24).find("hidden"), std::string::npos) << door.Screen().Dump();
    EXPECT_TRUE(door.Running());

    caller.Send("n");
    ASSERT_EQ(door.WaitForExit(), std::optional<int>(0));
    caller.Pump(100);
    // The caller never got it, nor does the screen's text the door leaves behind.
    EXPECT_EQ(caller.Received().find("hidden"), std::string::npos) << caller.Received();
    EXPECT_EQ(Count(AfterTheEnd(door), "hidden"), 0u) << AfterTheEnd(door);
    EXPECT_EQ(Count(AfterTheEnd(door), "row 25 was not shown."), 1u) << AfterTheEnd(door);
}
