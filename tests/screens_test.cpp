// Both screens are one picture: the real door with the pty as the sysop's
// terminal and a socket pair as the caller's line; after every step the
// caller's rows 1-23 (libvterm as a BBS ANSI terminal) equal the local rows
// 1-23, cell by cell, characters and colours. Random scripts are seeded
// (QMG_SCREENS_SEED repeats a run).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "support/fault_caller.h"
#include "support/pty_door.h"

namespace {
// A cell's colour as the PC attribute it stands for (blink left out).
int Attr(const VtermScreen& s, int c, int r) {
    static const int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int fg = s.Fg(c, r), bg = s.Bg(c, r);
    int f = fg < 0 ? 7 : kPc[fg & 7] | (fg >= 8 ? 8 : 0);
    if (s.Bold(c, r)) f |= 8;
    int b = bg < 0 ? 0 : kPc[bg & 7];
    return f | b << 4;
}

struct Screens {
    explicit Screens(const NodeDirOptions& o = {}) : node(o) {
        unlink((node.Path() + "/TTPROT.EXE").c_str());
        node.Write("TTPROT.EXE", "#!/bin/sh\nexit 0\n", true);
        node.Write("shell.sh", "#!/bin/sh\nexit 0\n", true);
        PtyDoorOptions opts = DoorWithCaller(node, caller);
        opts.env.push_back({"COMSPEC", node.Path() + "/shell.sh"});
        door = std::make_unique<PtyDoor>(opts);
        caller.CloseDoorEnd();
        caller.Also(door.get());
    }
    // The caller's terminal answers the cursor-position request, as BBS
    // ANSI terminals do.
    void Settle() {
        for (int i = 0; i < 3; ++i) {
            caller.Pump(30);
            for (size_t at; (at = caller.Received().find("\x1b[6n", answered)) != std::string::npos;) {
                answered = at + 1;
                caller.Send("\x1b[" + std::to_string(caller.Screen().CursorRow()) + ";" +
                            std::to_string(caller.Screen().CursorColumn()) + "R");
            }
            door->WaitQuiet(60, 2000);
        }
    }
    // The first differing cell, or "" when rows 1-23 agree.
    std::string Differ() {
        Settle();
        VtermScreen &a = caller.Screen(), &b = door->Screen();
        for (int r = 1; r <= 23; ++r)
            for (int c = 1; c <= 80; ++c) {
                if (a.Text(c, r) != b.Text(c, r))
                    return "character at " + std::to_string(c) + "," + std::to_string(r) + ": caller '" +
                           a.Text(c, r) + "', local '" + b.Text(c, r) + "'\ncaller:\n" + a.Dump() + "local:\n" + b.Dump();
                if (a.Text(c, r) != " " && !a.Text(c, r).empty() && Attr(a, c, r) != Attr(b, c, r))
                    return "colour at " + std::to_string(c) + "," + std::to_string(r) + ": caller " +
                           std::to_string(Attr(a, c, r)) + ", local " + std::to_string(Attr(b, c, r)) +
                           "\ncaller:\n" + a.Dump() + "local:\n" + b.Dump();
            }
        return "";
    }
    NodeDir node;
    SocketCaller caller;
    std::unique_ptr<PtyDoor> door;
    size_t answered = 0;
};
}  // namespace

TEST(ScreensTest, TheWholeDialogueWithEachProtocolKeyAnsiOnAndOff) {
    for (bool ansi : {true, false}) {
        for (char key : std::string("x1ygzq")) {
            SCOPED_TRACE(std::string(ansi ? "ANSI, key " : "no ANSI, key ") + key);
            NodeDirOptions o;
            o.ansi = ansi;
            Screens s(o);
            ASSERT_TRUE(s.caller.WaitForText("Download the demo (Y/n):")) << s.caller.Screen().Dump();
            EXPECT_EQ(s.Differ(), "");
            s.caller.Send("y");
            ASSERT_TRUE(s.caller.WaitForText("Pick a protocol:"));
            EXPECT_EQ(s.Differ(), "");
            s.caller.Send(std::string(1, key));
            ASSERT_TRUE(s.caller.WaitForText("Activating protocol"));
            EXPECT_EQ(s.Differ(), "");
            EXPECT_EQ(s.door->WaitForExit(), 0);
        }
    }
}

TEST(ScreensTest, ChatShellAndSysopKeys) {
    struct Step {
        bool local;
        std::string bytes;
    };
    const std::vector<Step> steps = {
        {true, ptykeys::F6}, {true, ptykeys::F7}, {true, ptykeys::Home}, {true, ptykeys::Home},
        {true, ptykeys::F10}, {true, "Hello caller\r"}, {false, "hi sysop, how are you\r"},
        {true, std::string(85, 'a')}, {true, ptykeys::Esc}, {true, ptykeys::AltD}, {false, "y"},
    };
    Screens s;
    ASSERT_TRUE(s.caller.WaitForText("Download the demo (Y/n):"));
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        if (steps[i].local) s.door->Send(steps[i].bytes);
        else s.caller.Send(steps[i].bytes);
        EXPECT_EQ(s.Differ(), "");
    }
}

TEST(ScreensTest, RandomKeysAndBytesFromBothSides) {
    unsigned seed = 437;
    if (const char* e = std::getenv("QMG_SCREENS_SEED")) seed = static_cast<unsigned>(std::strtoul(e, nullptr, 10));
    SCOPED_TRACE("QMG_SCREENS_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string localKeys[] = {ptykeys::F6, ptykeys::F7, ptykeys::Home, ptykeys::F10, ptykeys::Esc,
                                     "\r", "a", "word ", "\x7f"};
    const std::string callerBytes[] = {"b", "some text ", "\r", "\b", "\x0c", "\x1b[2J", "\x1b[31m"};
    for (int run = 0; run < 3; ++run) {
        // ANSI callers only: the probe's four BS blank BS erase four real
        // characters on an ANSI terminal that prints nothing for ESC [6n,
        // while the local screen erases its own shown request.
        Screens s;
        ASSERT_TRUE(s.caller.WaitForText("Download the demo (Y/n):"));
        s.door->Send(ptykeys::F10);  // the scripts play in the chat, where both sides type
        for (int step = 0; step < 25; ++step) {
            bool local = rng() % 2;
            std::string b = local ? localKeys[rng() % 9] : callerBytes[rng() % 7];
            SCOPED_TRACE("run " + std::to_string(run) + " step " + std::to_string(step) +
                         (local ? " local " : " caller ") + ::testing::PrintToString(b));
            if (local) s.door->Send(b);
            else s.caller.Send(b);
            std::string d = s.Differ();
            ASSERT_EQ(d, "");
        }
    }
}
