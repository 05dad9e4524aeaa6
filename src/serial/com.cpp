// Placeholder driver until the UART driver lands: no port, no carrier.
#include "serial/com.h"

ComPortState comState;

void ComOpen(Integer) {}
void ComClose() {}
void ComSetParams(LongInt, Integer, Integer, Integer) {}
void ComSetBaud(LongInt) {}
void ComSetLine(Integer, Integer, Integer) {}
void ComSetFifo(Integer) {}
bool ComCharReady() { return comState.ringHead != comState.ringTail; }
bool ComCarrier() { return false; }
Byte ComReadChar() { return 255; }
void ComSendChar(Byte) {}
Integer ComWaitChar(Integer) { return -1; }
void ComInterrupt() {}
