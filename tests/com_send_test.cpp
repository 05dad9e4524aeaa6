// Sending through the UART driver under flow control: the modem-control
// raise and the THR write, the one time-out budget of the CTS and
// transmitter waits, a stalled line, and the caller's XOFF pauses. Time is
// the fake clock's; its waits let the far end act at a chosen tick.
#include <string>
#include <vector>

#include "support/com_fixture.h"
#include "sysop/sysop.h"

namespace {
using namespace uart;
using namespace comtest;

constexpr Word kStatus = MSR_CTS | MSR_DSR | MSR_DCD;

class ComSendTest : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        acting.Set(12, 0, 0);
        acting.step = 50000;  // each idle wait 50 ms: under one tick, so no tick is skipped
        ClockSetDevice(&acting);
    }
    void TearDown() override {
        acting.act = nullptr;
        ClockSetDevice(&clock);
        ComTest::TearDown();
    }
    // Fills the UART's transmit buffer while the far end takes nothing.
    void FillTransmitter(FakeLine& l) {
        l.takeOutput = false;
        while (PortIn(0x2F8 + LSR) & LSR_THRE) PortOut(0x2F8 + THR, 'f');
    }
    void EmptyTransmitter(FakeLine& l) {
        l.takeOutput = true;
        l.UartChanged();
    }
    // Sends one byte; returns the ticks it took.
    Word Send(Byte b) {
        Word start = BiosTickCount();
        ComSendChar(b);
        return TicksSince(start);
    }
    ActingClock acting;
};

TEST_F(ComSendTest, SendRaisesModemControlAndWritesTheByteUnderCli) {
    FakeLine& l = Open(2);
    PortOut(0x2F8 + MCR, 0);
    PortIn(0x2F8 + MSR);  // the deltas of opening, read
    PcLogStart();
    ComSendChar('Q');
    std::vector<Access> expected = {R(0x2F8 + MCR, 0x00), W(0x2F8 + MCR, 0x0B),
                                    R(0x2F8 + MSR, kStatus),
                                    R(0x2F8 + LSR, LSR_THRE | LSR_TEMT), kCli,
                                    W(0x2F8 + THR, 'Q'), kSti};
    EXPECT_EQ(Show(TakeLog()), Show(expected));
    EXPECT_EQ(l.sent, "Q");
    // Without CTS flow control MSR is not asked, and CTS off holds nothing.
    ComClose();
    FakeLine& noCts = Open(2, 0, false, true);
    noCts.SetLines(MSR_DSR | MSR_DCD);
    PcLogStart();
    EXPECT_EQ(Send('R'), 0);
    expected = {R(0x2F8 + MCR, 0x0B), W(0x2F8 + MCR, 0x0B), R(0x2F8 + LSR, LSR_THRE | LSR_TEMT),
                kCli, W(0x2F8 + THR, 'R'), kSti};
    EXPECT_EQ(Show(TakeLog()), Show(expected));
    EXPECT_EQ(noCts.sent, "R");
}

// A caller who stops reading (CTS off, or the transmitter full) costs one
// byte's time-out; the bytes after it are dropped at once while the line
// stays stalled, and the first byte after the line moves goes out at once.
TEST_F(ComSendTest, AStalledLineCostsOneTimeOutAndEndsWhenTheLineMoves) {
    struct Case {
        const char* what;
        bool ctsOff, full;
    };
    const Case cases[] = {
        {"CTS held off", true, false},
        {"transmitter full", false, true},
        {"both", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcReset();
        ComReset();
        FakeLine& l = Open(2);
        auto stall = [&] {
            if (c.ctsOff) l.SetLines(MSR_DSR | MSR_DCD);
            if (c.full) FillTransmitter(l);
        };
        stall();
        EXPECT_EQ(Send('x'), 2160);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(Send('y'), 0) << i;
        if (c.ctsOff && c.full) {
            l.SetLines(kStatus);  // CTS back, the transmitter still full
            EXPECT_EQ(Send('y'), 0);
        }
        l.SetLines(kStatus);
        EmptyTransmitter(l);
        l.sent.clear();
        EXPECT_EQ(Send('z'), 0);
        EXPECT_EQ(l.sent, "z");
        // A new stall costs a whole time-out again.
        stall();
        EXPECT_EQ(Send('w'), 2160);
        EmptyTransmitter(l);
        EXPECT_EQ(l.sent.find_first_of("xyw"), std::string::npos);
        ComClose();
    }
}

// The CTS wait and the transmitter wait take their ticks from one budget.
TEST_F(ComSendTest, TheCtsAndTransmitterWaitsShareOneBudget) {
    struct Case {
        int ctsAt, emptyAt;  // ticks after the call began
        bool sent;
        int ticks;
    };
    const Case cases[] = {
        {1000, 2100, true, 2100},
        {1000, 2200, false, 2160},
        {2159, 2159, true, 2159},
        {0, 2160, false, 2160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("CTS at " + std::to_string(c.ctsAt) + ", empty at " + std::to_string(c.emptyAt));
        PcReset();
        ComReset();
        FakeLine& l = Open(2);
        if (c.ctsAt > 0) l.SetLines(MSR_DSR | MSR_DCD);
        FillTransmitter(l);
        Word start = BiosTickCount();
        acting.act = [&](int) {
            if (TicksSince(start) >= c.ctsAt) l.SetLines(kStatus);
            if (TicksSince(start) >= c.emptyAt) EmptyTransmitter(l);
        };
        l.sent.clear();
        ComSendChar('s');
        acting.act = nullptr;
        EXPECT_EQ(TicksSince(start), c.ticks);
        EmptyTransmitter(l);
        EXPECT_EQ(l.sent.find('s') != std::string::npos, c.sent);
        ComClose();
    }
}

// XOFF holds the sender until XON, any other byte, or a hang-up; a pause as
// long as three idle spans (3332 ticks) is taken as released, a shorter one
// is waited out exactly.
TEST_F(ComSendTest, XoffHoldsTheSenderUntilReleasedOrAtMostThreeIdleSpans) {
    struct Case {
        const char* release;  // what the far end does, and when
        int at;
        int ticks;
    };
    const Case cases[] = {
        {"xon", 100, 100},       {"letter", 100, 100},     {"hangup", 100, 100},
        {"xon", 3331, 3331},     {"silence", 0, 3332},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.release) + " at " + std::to_string(c.at));
        PcReset();
        ComReset();
        FakeLine& l = Open(2);
        l.Type("\x13");
        ASSERT_TRUE(comState.xoffReceived.load());
        Word start = BiosTickCount();
        acting.act = [&](int) {
            if (TicksSince(start) == 5000) l.SetLines(MSR_CTS);  // a wait that never ends fails
            if (c.at == 0 || TicksSince(start) != c.at) return;
            if (std::string(c.release) == "xon") l.Type("\x11");
            if (std::string(c.release) == "letter") l.Type("k");
            if (std::string(c.release) == "hangup") l.SetLines(MSR_CTS);
        };
        ComSendChar('z');
        acting.act = nullptr;
        EXPECT_EQ(TicksSince(start), c.ticks);
        EXPECT_EQ(l.sent, "z");
        ComClose();
    }
}

TEST_F(ComSendTest, AReleasedXoffPauseLetsTheRestThroughUntilTheCallerTypes) {
    FakeLine& l = Open(2);
    l.Type("\x13");
    EXPECT_EQ(Send('a'), 3332);
    // Released: the next bytes go at once, another XOFF changes nothing,
    // and only the handler ever clears the flag.
    EXPECT_EQ(Send('b'), 0);
    l.Type("\x13");
    EXPECT_EQ(Send('c'), 0);
    EXPECT_TRUE(comState.xoffReceived.load());
    // XON then XOFF from a caller who has typed nothing since: still released.
    l.Type("\x11\x13");
    EXPECT_EQ(Send('d'), 0);
    // A key, then XOFF: a pause is held again, as the first was.
    l.Type("k\x13");
    Word start = BiosTickCount();
    acting.act = [&](int) {
        if (TicksSince(start) == 500) l.Type("\x11");
    };
    EXPECT_EQ(Send('e'), 500);
    EXPECT_EQ(l.sent, "abcde");
    EXPECT_EQ(Ring(), "k");
}

// The caller's time is up from this many ticks into a case on.
Word timeUpStart = 0;
int timeUpAt = -1;
bool TimeUpInCase() { return timeUpAt >= 0 && TicksSince(timeUpStart) >= timeUpAt; }

// Whatever the caller sends, the pauses hold a text at most three idle
// spans (3332 ticks) in all since the caller last typed, and never past the
// caller's time limit. XON and XOFF come together, as a caller who wants
// to keep the node sends them: each ends one pause and starts the next.
TEST_F(ComSendTest, XoffPausesTogetherHoldNoLongerThanThreeIdleSpansOrTheTimeLimit) {
    struct Case {
        const char* what;
        int every;         // XON and XOFF every this many ticks (0: never)
        int keyAt;         // a key and XOFF at this tick (0: none)
        int timeUpAt;      // the caller's time is up from this tick (-1: not in the case)
        int ticks;         // until the whole text has gone
    };
    const Case cases[] = {
        {"XON and XOFF every 170 s", 3094, 0, -1, 3332},
        {"XON and XOFF every 10 s", 182, 0, -1, 3332},
        {"a key after 3000 ticks counts anew", 0, 3000, -1, 3000 + 3332},
        {"XON and XOFF every 170 s, the time up at 2000", 3094, 0, 2000, 2000},
        {"the time up before the pause", 3094, 0, 0, 0},
    };
    const std::string text = "Download the demo (Y/n): ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcReset();
        ComReset();
        FakeLine& l = Open(2);
        ComSetPauseLimit(TimeUpInCase);
        l.Type("\x13");
        Word start = BiosTickCount();
        timeUpStart = start;
        timeUpAt = c.timeUpAt;
        acting.act = [&](int) {
            int t = TicksSince(start);
            if (t == 20000) l.SetLines(MSR_CTS);  // a wait that never ends fails
            if (c.every && t > 0 && t % c.every == 0) l.Type("\x11\x13");
            if (c.keyAt && t == c.keyAt) l.Type("k\x13");
        };
        for (char b : text) ComSendChar(static_cast<Byte>(b));
        acting.act = nullptr;
        EXPECT_EQ(TicksSince(start), c.ticks);
        EXPECT_EQ(l.sent, text);
        ComClose();
    }
    timeUpAt = -1;
}

TEST_F(ComSendTest, WithXonXoffOffAnXoffHoldsNothing) {
    Open(2);
    line->Type("\x13");
    ASSERT_TRUE(comState.xoffReceived.load());
    ComClose();
    // xoffReceived is left as it was; with the switch off it is not looked at.
    FakeLine& l = Open(2, 0, true, false);
    EXPECT_EQ(Send('z'), 0);
    EXPECT_EQ(l.sent, "z");
}

// The ANSI probe waits 6 s for the answer below 2400 bps, 3 s from 2400 up.
TEST_F(ComSendTest, TheProbesWaitDependsOnTheRate) {
    const std::pair<Word, int> cases[] = {{300, 108}, {1200, 108}, {2399, 108},
                                          {2400, 54}, {9600, 54},  {38400, 54}};
    FakeLine& l = Open(2);
    for (auto [rate, ticks] : cases) {
        SCOPED_TRACE(rate);
        DoorSession.baudRate = rate;
        Word start = BiosTickCount();
        EXPECT_FALSE(DetectAnsi());
        // One idle wait may fall before the wait begins.
        EXPECT_GE(TicksSince(start), ticks);
        EXPECT_LE(TicksSince(start), ticks + 1);
        // An answer just inside the wait is still taken.
        start = BiosTickCount();
        const int lastTick = ticks - 1;  // clang before 16 cannot capture a structured binding
        acting.act = [&](int) {
            if (TicksSince(start) == lastTick) l.Type("\x1b[1;1R");
        };
        EXPECT_TRUE(DetectAnsi());
        acting.act = nullptr;
    }
}
}  // namespace
