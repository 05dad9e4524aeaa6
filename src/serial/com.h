// The interrupt-driven UART driver: port table, receive ring, flow control
// and time-outs, written against the PC's port space, vectors and ticks.
#pragma once
#include <atomic>

#include "platform/types.h"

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
};
extern ComPortState comState;

void ComOpen(Integer port);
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
