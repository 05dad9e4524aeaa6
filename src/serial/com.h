// Layer serial: the UART driver. Uses session and the platform (port space,
// vectors, ticks).
//
// The interrupt-driven UART driver: port table, receive ring, flow control
// and time-outs, written against the PC's port space, vectors and ticks.
#pragma once
#include <atomic>

#include "platform/pc/types.h"

struct ComPortState {
    bool portOpen;
    Word portBase;
    Byte irqVector;
    Byte irqMask;
    Word picBase;
    bool irqOnSlave;
    void (*savedVector)();
    Byte receiveRing[1024];
    // Single producer (the handler) / single consumer (the foreground).
    std::atomic<Word> ringHead;
    std::atomic<Word> ringTail;
    std::atomic<bool> xoffReceived;
    // The ring was full: the handler left the caller's next bytes in the UART
    // and turned its receive interrupt off; ComReadChar turns it on again.
    std::atomic<bool> receivePaused;

    // The flow-control switches given to ComOpen; they do not change while
    // the port is open. The handler reads the XON/XOFF one on every byte.
    bool ctsFlowControl;
    std::atomic<bool> xonXoffFlowControl;
    // Set by the handler whenever a byte enters the ring: the caller typed.
    std::atomic<bool> keyArrived;
    // Foreground only: the ticks the caller's XOFF pauses have held the
    // sender since the caller last typed, all of them together.
    Integer xoffHeldTicks;
    // Foreground only: a byte's time-out ran out and the line has not moved
    // since; the bytes after it are dropped at once.
    bool sendStalled;
};
extern ComPortState comState;

// The driver as the program is loaded: no port, an empty ring, no XOFF.
// For a process that runs the door more than once; the door never calls it.
void ComReset();
// The layer above says when the caller's time is up (nullptr: it never
// is); from then on an XOFF pause holds the sender no longer.
void ComSetPauseLimit(bool (*timeUp)());
// customIrq: 0 for the port's standard IRQ, else 1-15.
void ComOpen(Integer port, Integer customIrq, bool ctsFlowControl, bool xonXoffFlowControl);
void ComClose();
void ComSetParams(LongInt rate, Integer dataBits, Integer parity, Integer stopBits);
void ComSetBaud(LongInt rate);
void ComSetLine(Integer dataBits, Integer parity, Integer stopBits);
void ComSetFifo(Integer level);
bool ComCharReady();
bool ComCarrier();
Byte ComReadChar();
void ComSendChar(Byte b);
Integer ComWaitChar(Integer seconds);
void ComInterrupt();
