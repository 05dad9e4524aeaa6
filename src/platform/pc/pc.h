// Layer platform/pc: the PC's parts (video memory, keyboard queue, port space,
// PIC and UARTs, CP437); uses no other layer, reaches Linux through machine.h.
//
// The PC under the serial driver: I/O port space with four UARTs and the
// 8259 pair, 256 interrupt vectors, cli/sti, and IRQ delivery. Ports are the
// PC's 16-bit I/O addresses; COM ports are numbered 1-4, IRQs 0-15.
//
// An IRQ is delivered by running the handler at its vector, never inside a
// cli/sti window of another thread, on whichever thread noticed the
// request: a line's thread when bytes arrive, or the foreground right after
// the port write or sti that let a waiting request through.
#pragma once
#include "platform/pc/types.h"

class Uart;
struct UartLine;

using InterruptHandler = void (*)();

namespace pic {
constexpr Word MASTER_COMMAND = 0x20, MASTER_DATA = 0x21;
constexpr Word SLAVE_COMMAND = 0xA0, SLAVE_DATA = 0xA1;
// A command-port write is ICW1 when bit 4 is set, else OCW3 when bits 4-3
// are 01, else OCW2.
constexpr Byte ICW1_INIT = 0x10, ICW1_NEED_ICW4 = 0x01;
constexpr Byte OCW_SELECT_MASK = 0x18, OCW3_SELECT = 0x08;
// OCW2: bits 7-5 the command (rotate, specific, end of interrupt), bits 2-0
// the level a specific command names.
constexpr Byte OCW2_COMMAND_MASK = 0xE0, OCW2_LEVEL_MASK = 0x07;
constexpr Byte OCW2_EOI = 0x20, OCW2_SPECIFIC_EOI = 0x60;
// OCW3: bit 1 says bit 0 chooses the register a command-port read gives
// (1 ISR, 0 IRR).
constexpr Byte OCW3_READ_REGISTER = 0x02, OCW3_READ_ISR_BIT = 0x01;
constexpr Byte OCW3_READ_IRR = OCW3_SELECT | OCW3_READ_REGISTER,
               OCW3_READ_ISR = OCW3_SELECT | OCW3_READ_REGISTER | OCW3_READ_ISR_BIT;
constexpr int CASCADE_IRQ = 2;
constexpr Byte MASTER_VECTOR_BASE = 0x08, SLAVE_VECTOR_BASE = 0x70;
// Mask registers as the BIOS leaves them: timer, keyboard and cascade open.
constexpr Byte MASTER_MASK_AT_BOOT = 0xF8, SLAVE_MASK_AT_BOOT = 0xFF;
}  // namespace pic

namespace pcport {
constexpr Word COM_BASE[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int COM_STANDARD_IRQ[4] = {4, 3, 4, 3};
constexpr Byte UNMAPPED = 0xFF;  // what a read of an empty port gives
constexpr Word ISA_PORTS = 0x400;  // ISA cards decode ten address lines
}  // namespace pcport

// ---- What the driver uses -----------------------------------------------------
// (inline, in port_space.h)
inline Byte PortIn(Word port);
inline void PortOut(Word port, Byte value);
inline void DisableInterrupts();  // cli
inline void EnableInterrupts();   // sti
InterruptHandler GetIntVec(Byte vector);
void SetIntVec(Byte vector, InterruptHandler handler);

// ---- The machine --------------------------------------------------------------
// Power-on state: UARTs reset and without lines, PIC masks as at boot, nothing
// in service, every vector empty, standard IRQ routing, the port log off.
void PcReset();
// com 1-4; anything else is a broken invariant and stops the program.
Uart& PcUart(int com);
// The IRQ line (0-15) a COM port's card is jumpered to (standard: 4, 3, 4, 3).
void PcSetUartIrq(int com, int irq);
int PcUartIrq(int com);
// Called once per COM port, at the first access to its registers, to attach
// the host line behind it (nullptr: nothing attached).
void PcSetLineOpener(UartLine* (*opener)(int com, Uart& uart));
// Attaches a line now (tests, and the opener's result).
void PcAttachLine(int com, UartLine* line);
// A device's request may have changed: deliver whatever IRQ is now due, and
// again while a request that is a level still stands after its handler's
// end of interrupt. Returns at once when called inside a handler or between
// cli and sti.
inline void PcDeliverInterrupts();
// Waits (briefly, on the host's readiness) for a device change; used where the
// foreground polls a status register that is not changing.
void PcIdlePoll();

struct PicState {
    Byte mask, isr, irr;
};
PicState PcPicState(bool slave);
// Deliveries that found an empty vector: the IRQ is masked and ended, as the
// BIOS's catch-all handler does.
int PcStrayInterrupts();

// ---- Port log, for tests ------------------------------------------------------
// cli and sti appear in the log as accesses to this pseudo-port (0 cli, 1 sti).
constexpr Word LOG_CPU_PORT = 0xFFFF;
struct PortAccess {
    Word port;
    Byte value;
    bool write;
    bool inHandler;
};
void PcLogStart();  // clears and enables
void PcLogStop();
int PcLogCount();
PortAccess PcLogEntry(int i);

#include "platform/pc/port_space.h"
