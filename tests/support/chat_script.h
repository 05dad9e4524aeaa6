// Test support for the chat: the keyboard fed one step at a time while the
// chat runs, the sysop's start of the chat, and a caller on COM2.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/session.h"
#include "platform/pc/keyboard.h"
#include "serial/com.h"
#include "support/door_fixture.h"
#include "support/fake_line.h"
#include "sysop/sysop.h"
#include "terminal/screen.h"
#include "terminal/status.h"
#include "platform/pc/video.h"

// Feeds the keyboard one step at a time: a step runs when the door finds
// nothing waiting, neither key nor caller's byte, so a check step sees every
// earlier key and byte fully handled.
struct ScriptedKeys : KeyboardSource {
    std::vector<std::function<void()>> steps;
    size_t next = 0;
    void Poll() override {
        if (ComCharReady()) return;
        if (next < steps.size()) {
            steps[next++]();
            return;
        }
        throw std::runtime_error("the chat is still waiting after the last step");
    }
};

class ChatTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        PStrSet(DoorSession.userName, "Ada Lovelace");
        DoorSession.doorStartTime = {12, 0, 0};
        textAttr = 7;
        ConsoleClear();
        ConsoleWindow(1, 1, 80, 23);
        DrawStatusLine(true);
        script.steps.clear();
        script.next = 0;
        KeyboardSetSource(&script);
    }
    void TearDown() override {
        KeyboardSetSource(nullptr);
        DoorTest::TearDown();
    }

    void Keys(const std::string& text) {
        script.steps.push_back([text] { TypeKeys(text); });
    }
    void Extended(Byte scanCode) {
        script.steps.push_back([scanCode] { KeyboardPushExtended(scanCode); });
    }
    void Check(std::function<void()> check) { script.steps.push_back(std::move(check)); }
    // Runs the script as a chat that the sysop starts with F10.
    void RunChat() {
        KeyboardPushExtended(scan::F10);
        EXPECT_EQ(SysopKeyCheck(), 0);
        EXPECT_EQ(script.next, script.steps.size()) << "steps left over";
    }

    ScriptedKeys script;
};

class CallerChatTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        caller = FakeLine{2};
        ConnectCaller(caller);
    }
    void TearDown() override {
        DisconnectCaller(caller);
        ChatTest::TearDown();
    }
    // The caller's terminal answers the cursor-position probe (empty: it does not).
    void AnswerProbe(const std::string& answer) {
        caller.answerAfter = "\x1b[6n";
        caller.answer = answer;
    }
    void Caller(const std::string& bytes) {
        script.steps.push_back([this, bytes] { caller.Type(bytes); });
    }
    // What the door sent since the last call.
    std::string Sent() { return caller.TakeSent(); }

    FakeLine caller{2};
};

inline std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

inline std::string Divider() { return Repeat('\xCD', 32) + "[ Chat Mode ]" + Repeat('\xCD', 35); }

constexpr const char* kProbe = "\x1b[6n\b \b\b \b\b \b\b \b";
