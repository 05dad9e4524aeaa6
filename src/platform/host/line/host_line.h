// A host line under a UART: the far end (a LineEnd), the codecs the line's
// options name, and the line's thread, which pumps bytes between them and
// hands the line to a program the door runs.
#pragma once
#include "platform/host/wait.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host/line/codec.h"
#include "platform/host/line/end.h"
#include "platform/host/line/probe.h"
#include "platform/pc/types.h"
#include "platform/pc/uart.h"

struct LineOptions {
    bool telnet = false;
    bool utf8 = false;  // the caller's side in UTF-8
    bool vt = false;    // the caller's terminal clears as a VT does
    bool askUtf8 = false;  // the caller's terminal is asked whether it shows UTF-8
};

// The line's own time, real even under a fake door clock: its grace periods
// and deadlines are about the far end, not the door.
inline long long SteadyMicros() { return HostMonotonicMicros(); }

class HostLine : public UartLine {
public:
    HostLine(int com, Uart& uart, std::unique_ptr<LineEnd> end, LineOptions options = {});
    ~HostLine() override;
    void UartChanged() override;
    // The line's thread looks at once at what changed. Async-signal-safe.
    void Wake();

    // Gives the line to a program: waits for the door's output to leave,
    // stops taking bytes for the UART, and returns the descriptors for the
    // program (on a telnet line, one end of a relay through the telnet layer).
    bool HandOver(int& inFd, int& outFd);
    void TakeBack();
    // Waits up to seconds until the door's output has left (or the caller has).
    void Flush(int seconds);
    // The door begins to wait (for a key, a byte, a program, its end): what
    // it wrote goes out now, in as few writes as the line takes. Between
    // waits the door's bytes are gathered, so a screenful is one write.
    void DoorWaits();
    // The line behind COMn (1-4) while one exists, else nullptr.
    static HostLine* On(int com);
    bool Carrier();
    int Com() const { return com_; }
    // Host write calls and the bytes they carried, for benchmarks.
    long long HostWrites() const { return hostWrites_.load(); }
    long long HostBytesOut() const { return hostBytesOut_.load(); }
    // Stops the thread; the far end stays as it is until Finish or the end.
    // Once the door is told to end, a thread that a blocking descriptor
    // holds is not waited for: the process ends around it.
    void Stop();
    // Stops the thread and gives the far end back as it was (terminal modes).
    void Finish();

private:
    enum class Mode { Uart, Program, Relay };
    // The pump (pump.cpp).
    void Run();
    void ReadHost();
    void WriteHost();
    void FeedUart();
    // The door's waits read the caller's bytes and take what it wrote: this
    // thread need not look until the door is away from them.
    bool LeftToDoor() const;
    void SetDoorWatches(bool watch);
    // The door's thread wrote the first byte of its answer: it goes now.
    void StartAnswer();
    void TakeFromUart(bool force);
    bool TakeOnce();
    void ApplyControl();
    void Hangup();
    // Told to end (a hang-up or termination signal), the line gets a short
    // grace to send what it has; after it, true: what cannot go out at once
    // is dropped, so that nothing waits on a caller who stopped reading.
    static bool Dropping();
    // Waits on cv_ until done() or for normal at most; once the door is
    // told to end (looked at every 50 ms), no longer than just past the
    // grace. Returns done().
    template <class Done>
    bool WaitOn(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds normal, Done done) {
        auto end = std::chrono::steady_clock::now() + normal;
        while (!done()) {
            auto now = std::chrono::steady_clock::now();
            auto until = std::min(EndOfWait(end), now + std::chrono::milliseconds(50));
            if (now >= EndOfWait(end)) return false;
            cv_.wait_until(lock, until);
        }
        return true;
    }
    static std::chrono::steady_clock::time_point EndOfWait(std::chrono::steady_clock::time_point end);
    size_t OutRoom() const { return sizeof out_ - outLen_; }
    // The relay and the hand-over (relay.cpp).
    void RelayFromChild();
    void RelayToChild();
    void SetMode(Mode m);
    void FinishRelay();
    // The question to the caller's terminal (line_probe.cpp): asked before
    // the door's first byte goes out, the caller's bytes taken meanwhile,
    // the line's wait bounded by the answer's deadline, the answer acted on,
    // and logged on the door's thread.
    void AskTerminal();
    void ProbeTake(size_t len);
    long long ProbeTimeout(long long modemMicros) const;
    void Answered();
    void TellAnswer();

    int com_;
    Uart& uart_;
    std::unique_ptr<LineEnd> end_;
    int eventFd_ = -1;
    std::thread thread_;

    // Held by the thread except while it sleeps: what it owns (the buffers,
    // the codecs, the mode) is the door's thread's to use meanwhile.
    std::mutex workMutex_;
    std::mutex mutex_;
    std::condition_variable cv_;
    Mode requested_ = Mode::Uart;
    Mode mode_ = Mode::Uart;  // as the thread acts on it
    bool stop_ = false;
    bool finished_ = false;   // the thread has returned
    bool carrier_ = true;
    bool flushed_ = false;    // nothing of the door's output left to write
    bool requested_flush_ = false;
    int relayFd_ = -1;        // thread's end of the relay
    int childFd_ = -1;        // program's end

    // The thread's, under workMutex_, as are the buffers at the end.
    size_t stagingPos_ = 0, stagingLen_ = 0;
    size_t outLen_ = 0;
    size_t toChildPos_ = 0, toChildLen_ = 0;
    UartControl lastControl_ = {0, 0, 0, 0};
    bool controlKnown_ = false;
    std::atomic<bool> takeNow_{false};  // the door waits: take what it wrote
    // The door's own waits watch the line's descriptor, and tell when the
    // door is away from them: until it is, the caller's bytes are the
    // door's to read (its thread sleeps on them), not this thread's.
    std::atomic<bool> doorWatches_{false};
    std::atomic<bool> relyOnDoor_{false};   // with doorWatches_: the door tells when it is away
    std::atomic<bool> blindNow_{false};     // the thread sleeps without the caller's descriptor
    // The caller's bytes went to the UART and the door has not written since.
    std::atomic<bool> answerDue_{false};
    std::atomic<bool> doorWorking_{false};  // the door's thread holds the work in DoorWaits
    std::atomic<bool> listening_{false};  // the door has waited: the caller's bytes go to the UART
    std::thread::id lineThread_;  // under workMutex_: the pump's own thread, once it runs
    bool taking_ = false;  // thread-owned: taking until the UART's buffer is empty
    long long strandedAt_ = 0;  // thread-owned: when bytes left waiting are taken anyway
    Byte modemSeen_ = 0xFF;
    std::unique_ptr<TerminalProbe> probe_;  // the thread's, while the terminal is asked
    bool probeVt_ = false;                  // ,vt with it: the VT codec comes with the answer
    std::atomic<Byte> answerToTell_{0};
    std::atomic<long long> hostWrites_{0}, hostBytesOut_{0};

    // The buffers last, after every count: of them only the parts that
    // have carried bytes are in memory, not also each page that a member
    // after one of them would be on.
    LineCodecStack codecs_;
    Byte staging_[8192];  // caller's bytes (decoded) waiting for the UART
    Byte out_[LineCodecStack::kStepSize];  // bytes (encoded) waiting for the host
    Byte toChild_[16384]; // relay: caller's bytes (decoded) for the program
    // A read's raw bytes, or a take's from the UART, before the codecs: here
    // rather than on the stack of whichever thread pumps (the door's waits
    // do), whose pages it would keep in memory for the rest of the call.
    Byte scratch_[uart::kTransmitSize];
};
