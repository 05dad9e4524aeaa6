// Both screens are one picture: the real door with the pty as the sysop's
// terminal and a socket pair as the caller's line; after every step the
// caller's rows 1-23 (libvterm as a BBS ANSI terminal) equal the local rows
// 1-23, cell by cell, characters and colours. Random scripts are seeded
// (QMG_SCREENS_SEED repeats a run, QMG_SCREENS_WORKER plays one worker).
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_caller.h"
#include "support/now_ms.h"
#include "support/pty_door.h"

namespace {
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            lines.push_back(line);
            line.clear();
            ++i;
        } else {
            line += text[i];
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string JoinCrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A BBS type as examples/dropfiles has it: where the drop file keeps the
// caller's ANSI flag and which port it names.
struct BbsType {
    const char* dir;
    const char* keyword;
    const char* file;
    int ansiLine;  // 1-based line; for PCB the byte offset
    const char* ansiOn;
    const char* ansiOff;
    int com;        // the port the file names; 0 for DOOR32's handle
    char protocol;  // the key this type's dialogue picks
};

const BbsType kTypes[] = {
    {"gap", "GAP", "DOOR.SYS", 20, "GR", "NG", 2, 'x'},
    {"pcb", "PCB", "PCBOARD.SYS", 11, "Y", "N", 1, '1'},
    {"rbbs", "RBBS", "DORINFO1.DEF", 10, "1", "0", 1, 'y'},
    {"sf", "SF", "SFDOORS.DAT", 10, "TRUE", "FALSE", 1, 'g'},
    {"tribbs", "TRIBBS", "TRIBBS.SYS", 6, "Y", "N", 1, 'z'},
    {"wc", "WC", "CALLINFO.BBS", 6, "COLOR", "MONO", 2, 'x'},
    {"wwiv", "WWIV", "CHAIN.TXT", 14, "1", "0", 2, '1'},
    {"door32", "DOOR32", "DOOR32.SYS", 10, "1", "0", 0, 'y'},
};
constexpr int kDoor32Handle = 5;  // line 2 of the example's DOOR32.SYS

// A cell's colour as the PC attribute it stands for (blink left out).
int Attr(const VtermScreen& s, int c, int r) { return s.PcAttr(c, r) & 0x7F; }

struct ScreensOptions {
    NodeDirOptions node;      // the TRIBBS.SYS caller of the door's own directory
    const BbsType* type = nullptr;  // the drop file of this BBS type instead
    bool ansi = true;         // that drop file's ANSI flag
    bool answersProbe = true; // the caller's terminal answers ESC [6n
    std::string line = "fd:3";  // DOOR_COM2 for the caller's socket
    CallerTerminal terminal = CallerTerminal::Bbs;
};

struct Screens {
    explicit Screens(const ScreensOptions& o = {})
        : node(o.node), caller(o.type && o.type->com == 0, o.terminal), answersProbe(o.answersProbe) {
        unlink((node.Path() + "/TTPROT.EXE").c_str());
        node.Write("TTPROT.EXE", "#!/bin/sh\nexit 0\n", true);
        node.Write("shell.sh", "#!/bin/sh\nexit 0\n", true);
        PtyDoorOptions opts = DoorWithCaller(node, caller, o.line);
        if (o.type) UseDropFile(*o.type, o.ansi, opts);
        opts.env.push_back({"COMSPEC", node.Path() + "/shell.sh"});
        door = std::make_unique<PtyDoor>(opts);
        caller.CloseDoorEnd();
        caller.Also(door.get());
    }

    // The node's door.cfg names the type and a drop directory holding the
    // example's drop file with its ANSI flag set; the caller's socket stands
    // behind the port the file names (DOOR32: the handle it names).
    void UseDropFile(const BbsType& t, bool ansi, PtyDoorOptions& opts) {
        std::string drop = node.Path() + "/drop";
        mkdir(drop.c_str(), 0755);
        std::string example = std::string(QMG_SOURCE_DIR "/examples/dropfiles/") + t.dir;
        std::vector<std::string> cfg = SplitCrLf(node.Read("door.cfg"));
        std::vector<std::string> exampleCfg = SplitCrLf(ReadFile(example + "/door.cfg"));
        cfg[0] = t.keyword;
        cfg[1] = drop + "/";
        cfg[4] = exampleCfg[4];  // the locked rate
        node.Write("door.cfg", JoinCrLf(cfg));
        if (std::string(t.keyword) == "PCB") {
            std::string cmd = "python3 " QMG_SOURCE_DIR "/tools/make_pcboard_fixtures.py " + drop;
            if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
            std::string sys = ReadFile(drop + "/PCBOARD.SYS");
            sys[t.ansiLine] = sys[127] = (ansi ? t.ansiOn : t.ansiOff)[0];
            node.Write("drop/PCBOARD.SYS", sys);
        } else {
            std::vector<std::string> lines = SplitCrLf(ReadFile(example + "/" + t.file));
            lines[t.ansiLine - 1] = ansi ? t.ansiOn : t.ansiOff;
            node.Write(std::string("drop/") + t.file, JoinCrLf(lines));
        }
        if (t.com == 0) {
            opts.env = {};
            opts.fds = {{caller.DoorEnd(), kDoor32Handle}};
        } else {
            opts.env = {{"DOOR_COM" + std::to_string(t.com), "fd:3"}};
        }
    }

    // Waits until neither screen has changed for quietMs, answering the
    // cursor-position request as BBS ANSI terminals do when this caller's
    // terminal is one that answers.
    void AnswerProbes() {
        for (size_t at; answersProbe && (at = caller.Received().find("\x1b[6n", answered)) != std::string::npos;) {
            answered = at + 1;
            caller.Send("\x1b[" + std::to_string(caller.Screen().CursorRow()) + ";" +
                        std::to_string(caller.Screen().CursorColumn()) + "R");
        }
    }
    bool WaitForText(std::string_view utf8, int timeoutMs = 10000) {
        return caller.WaitFor([&] {
            AnswerProbes();
            return caller.Screen().Contains(utf8);
        }, timeoutMs);
    }
    void Quiet(int quietMs, int timeoutMs = 5000) {
        int64_t end = NowMs() + timeoutMs, last = NowMs();
        size_t c = caller.Received().size(), l = door->Output().size();
        while (NowMs() < end) {
            caller.Pump(5);
            AnswerProbes();
            if (caller.Received().size() != c || door->Output().size() != l) {
                c = caller.Received().size();
                l = door->Output().size();
                last = NowMs();
            } else if (NowMs() - last >= quietMs) {
                return;
            }
        }
    }
    // The first differing cell, or "" when rows 1-23 agree.
    std::string Compare() {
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
    // Compares once both sides are quiet; a difference is looked at again
    // after a longer quiet, so a slow redraw on a busy machine is no fault.
    std::string Differ() {
        Quiet(40);
        if (caller.Eof()) {
            std::string r = caller.Received();
            return "the door ended the call; its last words: " +
                   ::testing::PrintToString(r.substr(r.size() > 300 ? r.size() - 300 : 0));
        }
        if (Compare().empty()) return "";
        Quiet(400);
        return Compare();
    }

    // The last words before the protocol driver takes the line, then the
    // door's end. The driver owns both terminals from there on, and the door
    // clears both screens once it returns, so the last line is checked as
    // text that reached both sides.
    void HandOver() {
        EXPECT_TRUE(caller.WaitFor([&] { return caller.Received().find("Activating protocol") != std::string::npos; }));
        EXPECT_EQ(door->WaitForExit(), 0);
        EXPECT_NE(door->Output().find("Activating protocol"), std::string::npos);
    }

    NodeDir node;
    SocketCaller caller;
    std::unique_ptr<PtyDoor> door;
    bool answersProbe;
    size_t answered = 0;
};

// Runs body(i) for i in [0, n) on threads of their own: each door is
// independent, and most of a step's time is waiting for quiet.
template <typename F>
void InParallel(int n, F body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
    for (std::thread& t : threads) t.join();
}
}  // namespace

TEST(ScreensTest, TheWholeDialogueWithEachProtocolKeyAnsiOnAndOff) {
    for (bool ansi : {true, false}) {
        for (char key : std::string("x1ygzq")) {
            SCOPED_TRACE(std::string(ansi ? "ANSI, key " : "no ANSI, key ") + key);
            ScreensOptions o;
            o.node.ansi = ansi;
            Screens s(o);
            ASSERT_TRUE(s.caller.WaitForText("Download the demo (Y/n):")) << s.caller.Screen().Dump();
            EXPECT_EQ(s.Differ(), "");
            s.caller.Send("y");
            ASSERT_TRUE(s.caller.WaitForText("Pick a protocol:"));
            EXPECT_EQ(s.Differ(), "");
            s.caller.Send(std::string(1, key));
            s.HandOver();
        }
    }
}

// Every BBS type's drop file, its ANSI flag on and off, its port (or
// DOOR32's telnet handle) carrying the caller: the whole dialogue.
TEST(ScreensTest, EachBbsTypesDropFileAnsiOnAndOff) {
    constexpr int kTypeCount = sizeof kTypes / sizeof kTypes[0];
    InParallel(2 * kTypeCount, [](int i) {
        const BbsType& t = kTypes[i / 2];
        bool ansi = i % 2 == 0;
        SCOPED_TRACE(std::string(t.dir) + (ansi ? ", ANSI" : ", no ANSI") + ", key " + t.protocol);
        ScreensOptions o;
        o.type = &t;
        o.ansi = ansi;
        Screens s(o);
        ASSERT_TRUE(s.caller.WaitForText("Download the demo (Y/n):")) << s.caller.Screen().Dump()
                                                                     << s.door->Screen().Dump();
        EXPECT_EQ(s.Differ(), "");
        s.caller.Send("y");
        ASSERT_TRUE(s.caller.WaitForText("Pick a protocol:"));
        EXPECT_EQ(s.Differ(), "");
        s.caller.Send(std::string(1, t.protocol));
        s.HandOver();
    });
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

// A drop file without ANSI: F10 sends the probe, ESC [6n and four BS blank
// BS. An ANSI terminal prints nothing for the request, so on both screens
// the erase steps take the four characters left of the cursor, and the
// sysop sees that while the door still waits for the answer. A terminal
// that answers gets the split screen; one that stays silent, line mode.
TEST(ScreensTest, TheProbeAndBothChatLayoutsWithoutAnsiInTheDropFile) {
    for (bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "the caller's terminal answers" : "the caller's terminal stays silent");
        ScreensOptions o;
        o.node.ansi = false;
        o.answersProbe = answers;
        Screens s(o);
        ASSERT_TRUE(s.caller.WaitForText("Download the demo (Y/n):"));
        EXPECT_EQ(s.Differ(), "");
        size_t before = s.caller.Received().size();
        s.door->Send(ptykeys::F10);
        ASSERT_TRUE(s.caller.WaitFor([&] { return s.caller.Received().find("\x1b[6n", before) != std::string::npos; }));
        if (!answers) {
            // Compared within the 3 seconds the door waits for an answer.
            s.caller.Pump(20);
            EXPECT_EQ(s.caller.Screen().RowText(5), "Download the demo (Y/");
            EXPECT_EQ(s.Differ(), "");
        }
        ASSERT_TRUE(s.WaitForText(answers ? " Chat Mode " : "Chat mode entered")) << s.caller.Screen().Dump();
        EXPECT_EQ(s.Differ(), "");
        const std::vector<std::pair<bool, std::string>> steps = {
            {true, "Hello caller\r"}, {false, "hi sysop\r"}, {true, "typo\x7f\x7fpe"}, {false, "oops\b\b\b\b\b\b"},
            {false, std::string(70, 'c') + " wrapped word"}, {true, std::string(90, 's')}, {false, "\r"},
            {true, ptykeys::Esc},
        };
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            if (steps[i].first) s.door->Send(steps[i].second);
            else s.caller.Send(steps[i].second);
            EXPECT_EQ(s.Differ(), "");
        }
        // After the chat both show the door's screen as it was at F10.
        ASSERT_TRUE(s.caller.WaitFor([&] { return !s.caller.Screen().Contains("Chat"); }));
        EXPECT_EQ(s.Differ(), "");
        EXPECT_TRUE(s.caller.Screen().Contains("Download the demo (Y/n):")) << s.caller.Screen().Dump();
    }
}

// Seeded scripts of keys and bytes from both sides, played in the chat by
// several doors at once: ANSI drop files, and drop files without ANSI with
// a caller whose terminal answers the probe (split screen) or stays silent
// (line mode). Each worker plays its scripts one after another in one door
// run; a script's seed follows from QMG_SCREENS_SEED, the worker and its
// number, and the door's state from the scripts before it.
TEST(ScreensTest, RandomKeysAndBytesFromBothSides) {
    unsigned seed = 437;
    if (const char* e = std::getenv("QMG_SCREENS_SEED")) seed = static_cast<unsigned>(std::strtoul(e, nullptr, 10));
    int only = -1;
    if (const char* e = std::getenv("QMG_SCREENS_WORKER")) only = std::atoi(e);
    constexpr int kWorkers = 9, kScripts = 36, kSteps = 8;
    const std::vector<std::string> localKeys = {ptykeys::F6, ptykeys::F7, ptykeys::Home, "\r", "a",
                                                "word ", "\x7f", std::string(30, 'k'), ptykeys::F10};
    const std::vector<std::string> callerBytes = {"b", "some text ", "\r", "\b", "\x0c", "\x1b[2J",
                                                  "\x1b[31m", std::string(40, 'w'), "\x1b[5;10H", "\x7f"};
    InParallel(kWorkers, [&](int worker) {
        if (only >= 0 && worker != only) return;
        // Kinds by worker: 0 ANSI, 1 without ANSI and an answering terminal,
        // 2 without ANSI and a silent one.
        int kind = worker % 3;
        SCOPED_TRACE("QMG_SCREENS_SEED=" + std::to_string(seed) + " QMG_SCREENS_WORKER=" + std::to_string(worker));
        ScreensOptions o;
        o.node.ansi = kind == 0;
        o.answersProbe = kind != 2;
        Screens s(o);
        ASSERT_TRUE(s.caller.WaitForText("Download the demo (Y/n):"));
        s.door->Send(ptykeys::F10);  // the scripts play in the chat, where both sides type
        ASSERT_TRUE(s.WaitForText(kind == 2 ? "Chat mode entered" : " Chat Mode ")) << s.caller.Screen().Dump();
        bool afterFunctionKey = false;
        for (int script = 0; script < kScripts; ++script) {
            std::mt19937 rng(seed * 7919u + static_cast<unsigned>(worker * 1000 + script));
            for (int step = 0; step < kSteps; ++step) {
                bool local = rng() % 2;
                std::string b = local ? localKeys[rng() % localKeys.size()] : callerBytes[rng() % callerBytes.size()];
                // Esc ends the chat and F10 starts the next one; without ANSI
                // each start waits for the probe's answer, so only the ANSI
                // worker leaves and re-enters the chat mid-script.
                if (local && b == ptykeys::F10 && kind == 0 && rng() % 2) b = ptykeys::Esc;
                else if (local && b == ptykeys::F10 && kind != 0) b = "\r";
                // In the split screen the key or byte after a sysop function
                // key goes to the sysop's half, so a caller's ESC there would
                // end the chat and the rest answer the door's prompt.
                if (!local && b[0] == '\x1b' && kind != 2 && afterFunctionKey) b = "b";
                afterFunctionKey = local && (b == ptykeys::F6 || b == ptykeys::F7 || b == ptykeys::Home || b == ptykeys::F10);
                SCOPED_TRACE("script " + std::to_string(script) + " step " + std::to_string(step) +
                             (local ? " local " : " caller ") + ::testing::PrintToString(b));
                if (local) s.door->Send(b);
                else s.caller.Send(b);
                ASSERT_EQ(s.Differ(), "");
                if (b == ptykeys::Esc) {
                    // Out of the chat the keys would answer the prompt.
                    s.door->Send(ptykeys::F10);
                    ASSERT_EQ(s.Differ(), "");
                }
            }
        }
        s.door->Send(ptykeys::Esc);
        ASSERT_TRUE(s.caller.WaitFor([&] { return s.caller.Screen().Contains("Download the demo (Y/n):"); }))
            << s.caller.Screen().Dump();
        EXPECT_EQ(s.Differ(), "");
    });
}

// Callers on ordinary terminals: a VT terminal neither clears on FF nor homes
// the cursor on ESC [2J. With ,vt (and with ,utf8, which turns it on) the
// caller's screen is the sysop's through the dialogue, a chat and the shell;
// without it the same steps leave the caller's screen apart. With
// ,utf8=auto the terminal's answer picks the character set (and ,vt with
// UTF-8), and nothing of the question is left on the caller's screen.
TEST(ScreensTest, CallersOnVtTerminals) {
    struct Case {
        const char* line;
        CallerTerminal terminal;
        bool onePicture;
    };
    const Case cases[] = {
        {"fd:3,vt", CallerTerminal::Vt, true},
        {"fd:3,utf8", CallerTerminal::Utf8Vt, true},
        {"fd:3", CallerTerminal::Vt, false},
        {"fd:3,utf8=auto", CallerTerminal::Utf8Vt, true},
        {"fd:3,vt,utf8=auto", CallerTerminal::Vt, true},
    };
    InParallel(static_cast<int>(std::size(cases)), [&](int i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.line);
        ScreensOptions o;
        o.line = c.line;
        o.terminal = c.terminal;
        Screens s(o);
        ASSERT_TRUE(s.WaitForText("Download the demo (Y/n):")) << s.caller.Screen().Dump();
        std::vector<std::string> differences = {s.Differ()};
        const std::vector<std::pair<bool, std::string>> steps = {
            {true, ptykeys::F10}, {true, "Hello caller\r"}, {false, "hi sysop\r"},
            {true, ptykeys::Esc}, {true, ptykeys::AltD},     {false, "y"},
        };
        for (const auto& [local, bytes] : steps) {
            if (local) s.door->Send(bytes);
            else s.caller.Send(bytes);
            differences.push_back(s.Differ());
        }
        if (c.onePicture) {
            for (size_t k = 0; k < differences.size(); ++k) EXPECT_EQ(differences[k], "") << "step " << k;
        } else {
            bool apart = false;
            for (const std::string& d : differences) apart = apart || !d.empty();
            EXPECT_TRUE(apart) << "a VT caller without ,vt saw the sysop's picture throughout";
        }
    });
}
