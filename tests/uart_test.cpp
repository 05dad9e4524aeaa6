// The 16550 and 8259 models on their own, through the port space: what a
// program that pokes the registers sees.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart.h"
#include "support/fake_line.h"

namespace {
using namespace uart;
constexpr Word COM1 = 0x3F8;

class UartTest : public ::testing::Test {
protected:
    void SetUp() override {
        PcReset();
        PcAttachLine(1, &line);
        PcUart(1).SetModemLines(MSR_CTS | MSR_DCD);
    }
    void TearDown() override { PcReset(); }
    void Receive(const std::string& s, bool more = false) {
        PcUart(1).Receive(reinterpret_cast<const Byte*>(s.data()), s.size(), more);
        PcDeliverInterrupts();
    }
    FakeLine line = Silent();  // counts the UART's signals, takes nothing
    static FakeLine Silent() {
        FakeLine l(1);
        l.takeOutput = false;
        return l;
    }
};

TEST_F(UartTest, DivisorLatchSharesOffsetsZeroAndOne) {
    PortOut(COM1 + LCR, 0x83);
    PortOut(COM1 + DLL, 0x30);
    PortOut(COM1 + DLM, 0x01);
    EXPECT_EQ(PortIn(COM1 + DLL), 0x30);
    EXPECT_EQ(PortIn(COM1 + DLM), 0x01);
    PortOut(COM1 + LCR, 0x03);
    PortOut(COM1 + IER, 0x05);
    EXPECT_EQ(PortIn(COM1 + IER), 0x05);
    EXPECT_EQ(PcUart(1).State().divisor, 0x0130);
    EXPECT_EQ(PcUart(1).Control().lcr, 0x03);
    PortOut(COM1 + SCR, 0x5A);
    EXPECT_EQ(PortIn(COM1 + SCR), 0x5A);
    // Ports with nothing behind them read as 0xFF.
    EXPECT_EQ(PortIn(0x378), 0xFF);
}

TEST_F(UartTest, TriggerLevelsAndTheCharacterTimeOut) {
    struct Case {
        Byte fcr;
        int bytes;
        bool more;
        Byte iir;
    };
    const Case cases[] = {
        {0xC1, 13, true, 0xC1},  {0xC1, 14, true, 0xC4}, {0xC1, 3, false, 0xCC},
        {0x81, 7, true, 0xC1},   {0x81, 8, true, 0xC4},  {0x41, 4, true, 0xC4},
        {0x01, 1, true, 0xC4},   {0x00, 1, true, 0x04},  {0x00, 0, false, 0x01},
        {0xC1, 40, false, 0xC4},  // more than the FIFO holds waits on the wire
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("FCR " + std::to_string(c.fcr) + " bytes " + std::to_string(c.bytes));
        PcUart(1).Reset();
        PortOut(COM1 + FCR, c.fcr);
        PortOut(COM1 + IER, IER_RECEIVED_DATA);
        Receive(std::string(static_cast<size_t>(c.bytes), 'x'), c.more);
        EXPECT_EQ(PortIn(COM1 + IIR), c.iir);
        int got = 0;
        while (PortIn(COM1 + LSR) & LSR_DATA_READY) {
            PortIn(COM1 + RBR);
            ++got;
        }
        EXPECT_EQ(got, c.bytes);
        EXPECT_EQ(PortIn(COM1 + IIR) & 0x0F, IIR_NO_INTERRUPT);
    }
}

TEST_F(UartTest, TransmitBufferThreAndTemt) {
    EXPECT_EQ(PortIn(COM1 + LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
    PortOut(COM1 + THR, 'a');
    EXPECT_EQ(line.changes, 1);  // told once when output starts waiting
    PortOut(COM1 + THR, 'b');
    EXPECT_EQ(line.changes, 1);
    EXPECT_EQ(PortIn(COM1 + LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE);
    for (int i = 2; i < kTransmitSize; ++i) PortOut(COM1 + THR, 'c');
    EXPECT_EQ(PortIn(COM1 + LSR) & LSR_THRE, 0);
    PortOut(COM1 + THR, 'X');  // lost, as on a chip written while full
    Byte out[kTransmitSize + 8];
    EXPECT_EQ(PcUart(1).TakeTransmit(out, sizeof out), static_cast<size_t>(kTransmitSize));
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[kTransmitSize - 1], 'c');
    EXPECT_EQ(PortIn(COM1 + LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
}

TEST_F(UartTest, ModemStatusDeltasAndLoopback) {
    EXPECT_EQ(PortIn(COM1 + MSR), MSR_CTS | MSR_DCD | MSR_DDCD);
    EXPECT_EQ(PortIn(COM1 + MSR), MSR_CTS | MSR_DCD);  // deltas clear on read
    PcUart(1).SetModemLines(MSR_CTS);
    EXPECT_EQ(PortIn(COM1 + MSR), MSR_CTS | MSR_DDCD);
    // Loopback: outputs drive inputs, THR comes back in RBR, nothing leaves.
    PortOut(COM1 + MCR, MCR_LOOP | MCR_DTR | MCR_OUT2);
    EXPECT_EQ(PortIn(COM1 + MSR) & 0xF0, MSR_DSR | MSR_DCD);
    PortOut(COM1 + THR, 'L');
    EXPECT_EQ(PortIn(COM1 + LSR) & LSR_DATA_READY, LSR_DATA_READY);
    EXPECT_EQ(PortIn(COM1 + RBR), 'L');
    EXPECT_EQ(PcUart(1).TransmitPending(), 0u);
    PortOut(COM1 + MCR, 0);
    EXPECT_EQ(PortIn(COM1 + MSR) & 0xF0, MSR_CTS);
}

TEST_F(UartTest, ThreAndModemStatusInterruptsIdentifyInPriorityOrder) {
    PortOut(COM1 + MCR, MCR_OUT2);
    PortIn(COM1 + MSR);
    PortOut(COM1 + IER, IER_THRE | IER_MODEM_STATUS | IER_RECEIVED_DATA);
    EXPECT_EQ(PortIn(COM1 + IIR), IIR_THRE);  // reading it clears the THRE source
    EXPECT_EQ(PortIn(COM1 + IIR), IIR_NO_INTERRUPT);
    PcUart(1).SetModemLines(MSR_DCD);
    Receive("r");
    EXPECT_EQ(PortIn(COM1 + IIR), IIR_RECEIVED_DATA);
    PortIn(COM1 + RBR);
    EXPECT_EQ(PortIn(COM1 + IIR), IIR_MODEM_STATUS);
    PortIn(COM1 + MSR);
    EXPECT_EQ(PortIn(COM1 + IIR), IIR_NO_INTERRUPT);
}

// A THR write under each programming goes where the chip sends it, and the
// next plain write goes to the line again once the programming is undone:
// the same with every access on the locked way (the port log on) as on the
// lock-free one.
TEST_F(UartTest, ThrWriteFollowsTheProgrammingOnBothWays) {
    struct Case {
        const char* name;
        Word port;
        Byte set, undo;
        size_t sent;   // bytes that reach the line from the write under it
        bool looped;   // comes back in RBR
        Byte iir;      // after the write
        Word divisor;  // afterwards
    };
    const Case cases[] = {
        {"plain", LCR, 0x03, 0x03, 1, false, IIR_NO_INTERRUPT, 0},
        {"divisor latch", LCR, 0x83, 0x03, 0, false, IIR_NO_INTERRUPT, 'T'},
        {"loopback", MCR, MCR_LOOP | MCR_OUT2, MCR_OUT2, 0, true, IIR_NO_INTERRUPT, 0},
        {"THRE interrupt", IER, IER_THRE, 0, 1, false, IIR_THRE, 0},
    };
    for (bool logged : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (logged ? ", logged" : ""));
            PcUart(1).Reset();
            if (logged) PcLogStart();
            PortOut(COM1 + MCR, MCR_OUT2);
            PortOut(COM1 + c.port, c.set);
            if (c.port == IER) {
                EXPECT_EQ(PortIn(COM1 + IIR), IIR_THRE);  // raised at once
            }
            PortOut(COM1 + THR, 'T');
            EXPECT_EQ(PcUart(1).TransmitPending(), c.sent);
            EXPECT_EQ(PortIn(COM1 + IIR) & IIR_ID_MASK, c.iir);
            EXPECT_EQ(PortIn(COM1 + LSR) & LSR_DATA_READY, c.looped ? LSR_DATA_READY : 0);
            if (c.looped) {
                EXPECT_EQ(PortIn(COM1 + RBR), 'T');
            }
            PortOut(COM1 + c.port, c.undo);
            EXPECT_EQ(PcUart(1).State().divisor, c.divisor);
            PortOut(COM1 + THR, 'U');
            EXPECT_EQ(PcUart(1).TransmitPending(), c.sent + 1);
            Byte out[4] = {};
            PcUart(1).TakeTransmit(out, sizeof out);
            EXPECT_EQ(out[c.sent], 'U');
            if (logged) {
                EXPECT_GT(PcLogCount(), 0);
                PcLogStop();
            }
        }
    }
}

// A program that polls a status register which does not change waits on
// the host briefly at each read once 32 reads in a row have given the same
// value; another status register, another value or any write starts the
// count again, and reads inside cli never wait.
int deviceWaits = 0;
int betweens = 0;
void CountDeviceWait(int64_t) { ++deviceWaits; }
void ToggleDataReady() {
    if (PortIn(COM1 + LSR) & LSR_DATA_READY)
        PortIn(COM1 + RBR);
    else
        PcUart(1).Receive(reinterpret_cast<const Byte*>("d"), 1, true);
}

TEST_F(UartTest, PollingAnUnchangedStatusWaitsOnTheHost) {
    auto saved = machineHost.deviceWait;
    machineHost.deviceWait = CountDeviceWait;
    struct Case {
        const char* name;
        void (*between)();  // before each LSR read but the first
        int reads, waits;
    };
    const Case cases[] = {
        {"LSR unchanged", [] {}, 32, 0},
        {"LSR unchanged once more", [] {}, 33, 1},
        {"LSR unchanged, long", [] {}, 100, 68},
        {"MCR read between", [] { PortIn(COM1 + MCR); }, 100, 68},
        {"MSR read between", [] { PortIn(COM1 + MSR); }, 100, 0},
        {"a write between", [] { PortOut(COM1 + SCR, 1); }, 100, 0},
        {"a write after 20", [] { if (++betweens == 20) PortOut(COM1 + SCR, 1); }, 60, 9},
        {"the value changes", ToggleDataReady, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcUart(1).Reset();
        PortIn(COM1 + MSR);  // the count starts on another register
        deviceWaits = betweens = 0;
        for (int i = 0; i < c.reads; ++i) {
            if (i > 0) c.between();
            PortIn(COM1 + LSR);
        }
        EXPECT_EQ(deviceWaits, c.waits);
    }
    deviceWaits = 0;
    DisableInterrupts();
    for (int i = 0; i < 100; ++i) PortIn(COM1 + LSR);
    EnableInterrupts();
    EXPECT_EQ(deviceWaits, 0);
    machineHost.deviceWait = saved;
}

// ---- 8259 pair and delivery -------------------------------------------------------
int handlerRuns = 0;
bool endInterrupt = true;
void CountingHandler() {
    ++handlerRuns;
    PortIn(COM1 + RBR);  // one byte per interrupt
    if (endInterrupt) PortOut(0x20, 0x20);
}

TEST_F(UartTest, LevelRequestComesBackAfterEoiAndNotBefore) {
    handlerRuns = 0;
    endInterrupt = true;
    SetIntVec(0x0C, CountingHandler);
    PortOut(COM1 + MCR, MCR_OUT2);
    PortOut(COM1 + IER, IER_RECEIVED_DATA);
    PortOut(0x21, pic::MASTER_MASK_AT_BOOT & ~0x10);
    Receive("abc");
    EXPECT_EQ(handlerRuns, 3);  // the request is a level: once per byte here
    // Without an EOI the IRQ stays in service and nothing more is delivered.
    endInterrupt = false;
    Receive("de");
    EXPECT_EQ(handlerRuns, 4);
    EXPECT_EQ(PcPicState(false).isr, 0x10);
    PortOut(0x20, 0x0B);  // OCW3: read ISR
    EXPECT_EQ(PortIn(0x20), 0x10);
    endInterrupt = true;
    PortOut(0x20, 0x20);  // the EOI lets the waiting byte through at once
    EXPECT_EQ(handlerRuns, 5);
    EXPECT_EQ(PcPicState(false).isr, 0);
}

TEST_F(UartTest, GatesThatHoldAnInterruptBack) {
    handlerRuns = 0;
    endInterrupt = true;
    SetIntVec(0x0C, CountingHandler);
    PortOut(COM1 + IER, IER_RECEIVED_DATA);
    Receive("a");
    EXPECT_EQ(handlerRuns, 0);  // masked, and OUT2 off
    PortOut(0x21, pic::MASTER_MASK_AT_BOOT & ~0x10);
    EXPECT_EQ(handlerRuns, 0);  // OUT2 still off
    DisableInterrupts();
    PortOut(COM1 + MCR, MCR_OUT2);
    EXPECT_EQ(handlerRuns, 0);  // between cli and sti
    EnableInterrupts();
    EXPECT_EQ(handlerRuns, 1);
}

// cli on one thread keeps out a handler that another thread delivers: bytes
// arrive on a feeder thread (as a line's thread feeds them) while the
// foreground opens and closes cli windows, and the two never overlap.
std::atomic<bool> inCliWindow{false}, overlapped{false};
std::atomic<int> handlersRunElsewhere{0};
std::thread::id foregroundId;
void WatchingHandler() {
    if (std::this_thread::get_id() != foregroundId) handlersRunElsewhere.fetch_add(1);
    for (int i = 0; i < 50; ++i)  // a handler's run is a few port accesses long
        if (PortIn(COM1 + MSR) && inCliWindow.load()) overlapped = true;
    while (PortIn(COM1 + LSR) & LSR_DATA_READY) PortIn(COM1 + RBR);
    PortOut(0x20, 0x20);
}

TEST_F(UartTest, CliKeepsOutAHandlerDeliveredOnAnotherThread) {
    SetIntVec(0x0C, WatchingHandler);
    PortOut(COM1 + MCR, MCR_OUT2);
    PortOut(COM1 + IER, IER_RECEIVED_DATA);
    PortOut(COM1 + FCR, 0x00);
    PortOut(0x21, pic::MASTER_MASK_AT_BOOT & ~0x10);
    foregroundId = std::this_thread::get_id();
    std::atomic<bool> done{false};
    std::atomic<int> windows{0};
    std::thread feeder([&] {
        while (windows.load() == 0) std::this_thread::yield();
        // Until enough runs were the feeder's own, not the foreground's at sti.
        const Byte b = 'x';
        for (int i = 0; i < 1000000 && handlersRunElsewhere.load() < 2000; ++i) {
            PcUart(1).Receive(&b, 1, false);
            PcDeliverInterrupts();
        }
        done = true;
    });
    while (!done.load()) {
        DisableInterrupts();
        inCliWindow = true;
        for (int i = 0; i < 2000; ++i) PortIn(COM1 + MSR);  // long: deliveries fall in it
        inCliWindow = false;
        EnableInterrupts();
        ++windows;
    }
    feeder.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_GE(handlersRunElsewhere.load(), 2000);
    EXPECT_GT(windows.load(), 0);
}

TEST_F(UartTest, SlaveIrqsGoThroughTheCascadeAndPriorityHolds) {
    handlerRuns = 0;
    endInterrupt = false;
    PcSetUartIrq(1, 10);
    SetIntVec(0x72, [] {
        ++handlerRuns;
        PortIn(COM1 + RBR);
        PortOut(0xA0, 0x20);
        PortOut(0x20, 0x20);
    });
    PortOut(COM1 + MCR, MCR_OUT2);
    PortOut(COM1 + IER, IER_RECEIVED_DATA);
    PortOut(0xA1, 0xFB);
    PortOut(0x21, pic::MASTER_MASK_AT_BOOT | 0x04);  // cascade closed
    Receive("s");
    EXPECT_EQ(handlerRuns, 0);
    PortOut(0x20, 0x0A);  // OCW3: read IRR
    EXPECT_EQ(PortIn(0x20) & 0x04, 0x04);
    PortOut(0xA0, 0x0A);
    EXPECT_EQ(PortIn(0xA0), 0x04);
    PortOut(0x21, pic::MASTER_MASK_AT_BOOT);
    EXPECT_EQ(handlerRuns, 1);
    EXPECT_EQ(PcPicState(false).isr, 0);
    EXPECT_EQ(PcPicState(true).isr, 0);
}

TEST_F(UartTest, AnEmptyVectorIsMaskedAndEndedLikeTheBiosDoes) {
    PortOut(COM1 + MCR, MCR_OUT2);
    PortOut(COM1 + IER, IER_RECEIVED_DATA);
    PortOut(0x21, pic::MASTER_MASK_AT_BOOT & ~0x10);
    Receive("z");
    EXPECT_EQ(PcStrayInterrupts(), 1);
    EXPECT_EQ(PcPicState(false).mask & 0x10, 0x10);
    EXPECT_EQ(PcPicState(false).isr, 0);
}

TEST_F(UartTest, NonSpecificEoiEndsTheHighestPriorityInService) {
    // Two IRQs in service at once can only come from nested handlers; here
    // COM2 (IRQ 3) interrupts nothing, then COM1 (IRQ 4) waits until IRQ 3 ends.
    static int order[4];
    static int n;
    n = 0;
    PcAttachLine(2, &line);
    SetIntVec(0x0B, [] {
        order[n++] = 3;
        PortIn(0x2F8 + RBR);
    });
    SetIntVec(0x0C, [] {
        order[n++] = 4;
        PortIn(COM1 + RBR);
    });
    for (Word base : {Word{0x3F8}, Word{0x2F8}}) {
        PortOut(base + MCR, MCR_OUT2);
        PortOut(base + IER, IER_RECEIVED_DATA);
    }
    DisableInterrupts();
    PortOut(0x21, pic::MASTER_MASK_AT_BOOT & ~0x18);
    Receive("1");
    PcUart(2).Receive(reinterpret_cast<const Byte*>("2"), 1, false);
    EnableInterrupts();
    ASSERT_EQ(n, 1);
    EXPECT_EQ(order[0], 3);  // IRQ 3 outranks IRQ 4
    EXPECT_EQ(PcPicState(false).isr, 0x08);
    PortOut(0x20, 0x20);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(order[1], 4);
    EXPECT_EQ(PcPicState(false).isr, 0x10);
    PortOut(0x20, 0x64);  // specific EOI for IRQ 4
    EXPECT_EQ(PcPicState(false).isr, 0);
}
}  // namespace

namespace {
// What the PC's tables rely on stops the program, with what broke.
TEST(PcInvariantTest, PortsAndIrqsOutsideTheMachineStopLoudly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(PcUart(5), "COM port outside 1-4");
    EXPECT_DEATH(PcUart(0), "COM port outside 1-4");
    EXPECT_DEATH(PcSetUartIrq(1, 16), "IRQ outside 0-15");
    EXPECT_DEATH(PcAttachLine(-1, nullptr), "COM port outside 1-4");
}
}  // namespace
