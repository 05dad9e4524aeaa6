// The UART driver against the PC model, at the register level: which ports
// it reads and writes in which order, what the 8259s and the UART hold
// afterwards, and how the ring, flow control and time-outs behave.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/com_fixture.h"
#include "platform/host/line/line.h"

namespace {
using namespace uart;
using namespace comtest;

// ---- Port and IRQ table ----------------------------------------------------------
TEST_F(ComTest, OpenProgramsThePortAndTheRightControllerAndEndsInterruptsInOrder) {
    struct Case {
        int com, irq;
        Word base;
        Byte vector, mask;
        bool slave;
    };
    const Case cases[] = {
        {1, 0, 0x3F8, 0x0C, 0x10, false}, {2, 0, 0x2F8, 0x0B, 0x08, false},
        {3, 0, 0x3E8, 0x0C, 0x10, false}, {4, 0, 0x2E8, 0x0B, 0x08, false},
        {2, 5, 0x2F8, 0x0D, 0x20, false}, {1, 10, 0x3F8, 0x72, 0x04, true},
        {3, 8, 0x3E8, 0x70, 0x01, true},  {4, 15, 0x2E8, 0x77, 0x80, true},
        {1, 7, 0x3F8, 0x0F, 0x80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("COM" + std::to_string(c.com) + " IRQ " + std::to_string(c.irq));
        PcReset();
        ComReset();
        SetIntVec(c.vector, SentinelHandler);
        PcLogStart();
        FakeLine& l = Open(c.com, c.irq);
        Word maskPort = c.slave ? 0xA1 : 0x21;
        Byte bootMask = c.slave ? pic::SLAVE_MASK_AT_BOOT : pic::MASTER_MASK_AT_BOOT;
        std::vector<Access> expected = {
            R(c.base + RBR, 0),           R(c.base + IIR, IIR_NO_INTERRUPT),
            kCli,                         R(c.base + MCR, 0x00),
            W(c.base + MCR, 0x0B),        W(c.base + IER, 0x01),
            R(maskPort, bootMask),        W(maskPort, static_cast<Byte>(bootMask & ~c.mask)),
            kSti,                         W(c.base + FCR, 0xC1),
        };
        EXPECT_EQ(Show(TakeLog()), Show(expected));
        EXPECT_TRUE(comState.portOpen);
        EXPECT_EQ(comState.portBase, c.base);
        EXPECT_EQ(comState.irqVector, c.vector);
        EXPECT_EQ(comState.irqMask, c.mask);
        EXPECT_EQ(comState.irqOnSlave, c.slave);
        EXPECT_EQ(comState.picBase, c.slave ? 0xA0 : 0x20);
        EXPECT_EQ(comState.savedVector, &SentinelHandler);
        EXPECT_EQ(GetIntVec(c.vector), &ComInterrupt);
        // The other controller is left alone, the cascade included.
        EXPECT_EQ(PcPicState(!c.slave).mask,
                  c.slave ? pic::MASTER_MASK_AT_BOOT : pic::SLAVE_MASK_AT_BOOT);

        l.Type("A");
        std::vector<Access> eoi;
        for (const Access& a : TakeLog(true))
            if (a.write && (a.port == 0x20 || a.port == 0xA0)) eoi.push_back(a);
        std::vector<Access> wantEoi = {W(0x20, 0x20)};
        if (c.slave) wantEoi.insert(wantEoi.begin(), W(0xA0, 0x20));
        EXPECT_EQ(Show(eoi), Show(wantEoi));
        EXPECT_EQ(Ring(), "A");
        EXPECT_EQ(PcPicState(false).isr, 0);
        EXPECT_EQ(PcPicState(true).isr, 0);
        ComClose();
    }
}

TEST_F(ComTest, OpenAndCloseAreIdempotentAndPortsOutsideOneToFourStayClosed) {
    for (Integer port : {0, 5, -1}) {
        PcLogStart();
        ComOpen(port, 0, true, true);
        EXPECT_FALSE(comState.portOpen) << port;
        EXPECT_TRUE(TakeLog().empty()) << port;
    }
    Open(2);
    PcLogStart();
    ComOpen(2, 0, true, true);
    ComOpen(1, 0, true, true);
    EXPECT_TRUE(TakeLog().empty());
    ComClose();
    ComClose();
    EXPECT_EQ(TakeLog().size(), 10u);  // one close's worth only
}

TEST_F(ComTest, CloseLeavesDtrOnlyAndPutsTheOldVectorBack) {
    SetIntVec(0x72, SentinelHandler);
    Open(1, 10);
    line->Type("kept");
    PcLogStart();
    ComClose();
    std::vector<Access> expected = {
        W(0x3F8 + FCR, 0x00), kCli,
        R(0xA1, 0xFB),        W(0xA1, 0xFF),
        W(0x3F8 + IER, 0x00), R(0x3F8 + MCR, 0x0B),
        W(0x3F8 + MCR, 0x03), kSti,
        R(0x3F8 + MCR, 0x03), W(0x3F8 + MCR, 0x01),
    };
    EXPECT_EQ(Show(TakeLog()), Show(expected));
    Uart::Snapshot s = PcUart(1).State();
    EXPECT_EQ(s.mcr, MCR_DTR);
    EXPECT_EQ(s.ier, 0);
    EXPECT_FALSE(s.fifoEnabled);
    EXPECT_EQ(PcPicState(true).mask & 0x04, 0x04);
    EXPECT_EQ(GetIntVec(0x72), &SentinelHandler);
    EXPECT_FALSE(comState.portOpen);
    EXPECT_EQ(Ring(), "kept");  // the ring is not cleared
}

// ---- Rate, line format, FIFO -----------------------------------------------------
TEST_F(ComTest, BaudRatesGiveTheirDivisorsInsideTheLatchWindow) {
    struct Case {
        LongInt rate;
        Word divisor;
    };
    const Case cases[] = {{300, 384},  {1200, 96},    {2400, 48},    {9600, 12},
                          {19200, 6},  {38400, 3},    {115200, 1},   {57600, 2},
                          {230400, 0}, {1, 0xC200}};
    Open(2);
    ComSetLine(7, 1, 2);
    for (const Case& c : cases) {
        PcLogStart();
        ComSetBaud(c.rate);
        std::vector<Access> expected = {
            kCli,
            R(0x2F8 + LCR, 0x1E),
            W(0x2F8 + LCR, 0x9E),
            W(0x2F8 + DLL, static_cast<Byte>(c.divisor & 0xFF)),
            W(0x2F8 + DLM, static_cast<Byte>(c.divisor >> 8)),
            W(0x2F8 + LCR, 0x1E),
            kSti,
        };
        EXPECT_EQ(Show(TakeLog()), Show(expected)) << c.rate;
        EXPECT_EQ(PcUart(2).State().divisor, c.divisor) << c.rate;
    }
    PcLogStart();
    ComSetBaud(0);
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(ComTest, LineFormatsAndFifoLevels) {
    struct LineCase {
        Integer data, parity, stop;
        int lcr;  // -1: nothing written
    };
    const LineCase lines[] = {{8, 0, 1, 0x03}, {7, 1, 2, 0x1E}, {8, 2, 1, 0x0B}, {5, 0, 1, 0x00},
                              {6, 1, 1, 0x19}, {9, 0, 1, -1},   {4, 0, 1, -1},   {8, 3, 1, -1},
                              {8, -1, 1, -1},  {8, 0, 0, -1},   {8, 0, 3, -1}};
    Open(2);
    for (const LineCase& c : lines) {
        PcLogStart();
        ComSetLine(c.data, c.parity, c.stop);
        std::vector<Access> expected;
        if (c.lcr >= 0) expected = {kCli, W(0x2F8 + LCR, static_cast<Byte>(c.lcr)), kSti};
        EXPECT_EQ(Show(TakeLog()), Show(expected)) << c.data << "," << c.parity << "," << c.stop;
    }
    const std::pair<Integer, Byte> fifo[] = {{1, 0x01}, {4, 0x41}, {8, 0x81},
                                            {14, 0xC1}, {2, 0x00}, {0, 0x00}};
    for (auto [level, fcr] : fifo) {
        PcLogStart();
        ComSetFifo(level);
        EXPECT_EQ(Show(TakeLog()), Show({W(0x2F8 + FCR, fcr)})) << level;
    }
    // ComSetParams as start-up calls it.
    PcLogStart();
    ComSetParams(38400, 8, 0, 1);
    EXPECT_EQ(PcUart(2).State().divisor, 3);
    EXPECT_EQ(PcUart(2).State().lcr, 0x03);
}

TEST_F(ComTest, WithNoPortOpenNothingTouchesAPortAndThereIsNoCarrier) {
    PcLogStart();
    ComSetParams(38400, 8, 0, 1);
    ComSetBaud(2400);
    ComSetLine(8, 0, 1);
    ComSendChar('x');
    EXPECT_FALSE(ComCarrier());
    EXPECT_FALSE(ComCharReady());
    EXPECT_EQ(ComReadChar(), 255);
    EXPECT_EQ(ExitCodeOf([] { ComWaitChar(5); }), 0);
    EXPECT_TRUE(TakeLog(true).empty());
}

// ---- Receive ring and XON/XOFF ----------------------------------------------------
TEST_F(ComTest, XonXoffWithTheFlagOnAndOff) {
    struct Case {
        bool flag;
        std::string in;
        std::string ring;
        bool xoff;
    };
    const Case cases[] = {
        {true, "\x13\x11", "", false},          {true, "\x13" "A", "A", false},
        {true, "\x13", "", true},               {true, "ab\x13" "cd", "abcd", false},
        {true, "ab\x11\x13", "ab", true},       {false, "\x11\x13", "\x11\x13", false},
        {false, "\x13", "\x13", false},
        // Bursts of flow-control bytes: the handler stops at each, and the
        // bytes behind them must still come out of the UART.
        {true, std::string(100, '\x11') + "y", "y", false},
        {true, std::string(100, '\x13') + "y", "y", false},
        {true, std::string(300, '\x13') + "\x11", "", false},
    };
    for (const Case& c : cases) {
        // In one burst (what is left in the FIFO after an XON or XOFF must
        // still be taken) and byte by byte.
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.flag ? "on " : "off ") + (split ? "split" : "burst"));
            PcReset();
            ComReset();
            FakeLine& l = Open(2, 0, true, c.flag);
            if (split)
                for (char ch : c.in) l.Type(std::string(1, ch));
            else
                l.Type(c.in);
            EXPECT_EQ(Ring(), c.ring);
            EXPECT_EQ(comState.xoffReceived.load(), c.xoff);
            EXPECT_EQ(PcUart(2).State().fifoCount, 0);
            EXPECT_EQ(PcUart(2).State().wireCount, 0);
            ComClose();
        }
    }
}

// An interrupt with no received data behind it (a spurious one, or a source
// the driver did not enable) reads nothing and still ends the interrupt.
TEST_F(ComTest, AnInterruptWithoutReceivedDataStillSendsItsEndOfInterrupt) {
    struct Case {
        int irq;
        Byte ier;
        Byte iir;
    };
    const Case cases[] = {{0, IER_RECEIVED_DATA, 0xC1}, {10, IER_RECEIVED_DATA, 0xC1},
                          {0, IER_THRE, 0xC2},          {10, IER_THRE, 0xC2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("IRQ " + std::to_string(c.irq) + " IIR " + std::to_string(c.iir));
        PcReset();
        ComReset();
        Open(2, c.irq);
        PcLogStart();
        PortOut(0x2F8 + IER, c.ier);  // THRE: raised at once, and delivered
        if (c.ier == IER_RECEIVED_DATA) ComInterrupt();
        std::vector<Access> expected = {W(0x2F8 + IER, c.ier), R(0x2F8 + IIR, c.iir)};
        if (c.irq > 7) expected.push_back(W(0xA0, 0x20));
        expected.push_back(W(0x20, 0x20));
        EXPECT_EQ(Show(TakeLog(true)), Show(expected));
        EXPECT_EQ(Ring(), "");
        ComClose();
    }
}

// A full ring loses nothing: the handler leaves the caller's next bytes in
// the UART, its receive interrupt off, until the door has read half the
// ring; then they come in behind the rest.
TEST_F(ComTest, AFullRingLeavesTheCallersNextBytesInTheUart) {
    FakeLine& l = Open(2, 0, true, false);
    auto waiting = [] {
        Uart::Snapshot u = PcUart(2).State();
        return u.fifoCount + u.wireCount;
    };
    std::string bytes;
    for (int i = 0; i < 1023; ++i) bytes += static_cast<char>(i * 7);
    l.Type(bytes);
    l.Type("kept");
    EXPECT_EQ(comState.ringTail.load(), 1023);
    EXPECT_EQ(waiting(), 4);
    EXPECT_EQ(PcUart(2).State().ier, 0);
    std::string got;
    for (int i = 0; i < 511; ++i) got += static_cast<char>(ComReadChar());
    EXPECT_EQ(waiting(), 4);  // 511 free slots: not yet
    got += static_cast<char>(ComReadChar());
    EXPECT_EQ(waiting(), 0);
    EXPECT_EQ(PcUart(2).State().ier, IER_RECEIVED_DATA);
    got += Ring();
    EXPECT_EQ(got, bytes + "kept");
    EXPECT_EQ(comState.ringTail.load(), 3);  // wrapped past slot 1023
    // Empty: 255, and the indices stay.
    Word head = comState.ringHead, tail = comState.ringTail;
    EXPECT_EQ(ComReadChar(), 255);
    EXPECT_EQ(comState.ringHead.load(), head);
    EXPECT_EQ(comState.ringTail.load(), tail);
    // A byte 255 reads the same as an empty ring; ComCharReady tells them apart.
    l.Type("\xFF");
    EXPECT_TRUE(ComCharReady());
    EXPECT_EQ(ComReadChar(), 255);
    EXPECT_FALSE(ComCharReady());
    // Closed while paused: a read after the close turns nothing on.
    l.Type(bytes);
    l.Type("more");
    ComClose();
    EXPECT_EQ(Ring(), bytes);
    EXPECT_EQ(PcUart(2).State().ier, 0);
}

// ---- Waiting for a byte -----------------------------------------------------------
TEST_F(ComTest, WaitCharCountsTickChangesAndTestsCarrierFirst) {
    FakeLine& l = Open(2);
    for (Integer seconds : {0, 1, 3}) {
        Word start = BiosTickCount();
        EXPECT_EQ(ComWaitChar(seconds), -1);
        EXPECT_EQ(TicksSince(start), seconds == 0 ? 1 : 18 * seconds) << seconds;
    }
    l.Type(std::string(1, '\0'));
    EXPECT_EQ(ComWaitChar(1), 0);
    l.Type("w");
    l.SetLines(MSR_CTS);
    EXPECT_EQ(ExitCodeOf([] { ComWaitChar(1); }), 0);
    EXPECT_TRUE(ComCharReady());  // carrier was tested before the ring
}

// ---- A real line thread against the foreground -------------------------------------
// Under ThreadSanitizer this is the check that the ring's indices are shared
// soundly: the handler runs on the line's thread while the foreground reads.
TEST_F(ComTest, FloodThroughARealLineKeepsOrderAndLosesNothing) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto real = std::make_unique<HostLine>(2, PcUart(2), LineSocket(sv[0], true));
    PcAttachLine(2, real.get());
    ComOpen(2, 0, true, false);
    ASSERT_TRUE(ComCarrier());

    // Paced: never more than the ring holds in flight, so nothing may be lost.
    const int total = 200000;
    std::atomic<int> consumed{0};
    std::thread writer([&] {
        std::string chunk;
        for (int sent = 0; sent < total;) {
            while (sent - consumed.load() > 512) std::this_thread::yield();
            chunk.clear();
            for (int i = 0; i < 256 && sent < total; ++i, ++sent) chunk += static_cast<char>(sent % 251);
            ASSERT_EQ(write(sv[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        }
    });
    int got = 0;
    bool inOrder = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got < total && std::chrono::steady_clock::now() < deadline) {
        if (!ComCharReady()) continue;
        Byte b = ComReadChar();
        if (b != got % 251) inOrder = false;
        consumed = ++got;
    }
    writer.join();
    EXPECT_EQ(got, total);
    EXPECT_TRUE(inOrder);

    // Unpaced: the writer far ahead of the reader, the ring full again and
    // again and the rest held on the line; every byte arrives, in order, and
    // then the end of the line.
    std::string flood(1 << 20, '\0');
    for (size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<char>((i * 31 + 7) % 256);
    std::thread flooder([&] {
        size_t off = 0;
        while (off < flood.size()) {
            ssize_t w = write(sv[1], flood.data() + off, flood.size() - off);
            if (w <= 0) break;
            off += static_cast<size_t>(w);
        }
        shutdown(sv[1], SHUT_WR);
    });
    std::string taken;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (taken.size() < flood.size() && std::chrono::steady_clock::now() < deadline)
        if (ComCharReady()) taken += static_cast<char>(ComReadChar());
    if (taken.size() < flood.size()) shutdown(sv[1], SHUT_RDWR);  // the writer must not wait for ever
    flooder.join();
    EXPECT_EQ(taken.size(), flood.size());
    EXPECT_TRUE(taken == flood) << "bytes lost or out of order";
    while (ComCarrier() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(ComCarrier());
    ComClose();
    PcAttachLine(2, nullptr);
    real.reset();
    close(sv[1]);
}
}  // namespace

namespace {
TEST(ComInvariantTest, AnIrqOutsideZeroToFifteenStopsLoudly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ComOpen(1, 16, true, true), "customIrq outside 0-15");
    EXPECT_DEATH(ComOpen(1, -1, true, true), "customIrq outside 0-15");
}
}  // namespace

// What the caller sent before the door opened the port (typed ahead at the
// BBS, or an answer already in the socket) reaches the ring whole, however
// the line's thread and the driver's opening interleave: the opening clears
// the UART's receiver, so nothing may reach the UART before it.
TEST_F(ComTest, BytesSentBeforeThePortOpensAllReachTheRing) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[1], "yz!", 3), 3);
    auto real = std::make_unique<HostLine>(2, PcUart(2), LineSocket(sv[0], true));
    PcAttachLine(2, real.get());
    // Time for the line's thread to take the bytes before the opening.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ComOpen(2, 0, true, false);
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < 3 && std::chrono::steady_clock::now() < deadline)
        if (ComCharReady()) got += static_cast<char>(ComReadChar());
    EXPECT_EQ(got, "yz!");
    ComClose();
    PcAttachLine(2, nullptr);
    real.reset();
    close(sv[1]);
}
