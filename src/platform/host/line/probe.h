// The question a ,utf8=auto line asks the caller's terminal before the first
// screen: CR, one box character in UTF-8 and the cursor position request
// ESC [6n. A UTF-8 terminal draws one character and reports column 2; a
// CP437 terminal draws the three bytes as three glyphs and reports column 4.
// A terminal that does not report in the time the chat's ANSI probe gives
// its answer is taken as CP437. The report is taken out of what the caller
// sends; every other byte is kept, in order, for the door. Columns count
// from 1.
#pragma once
#include <cstddef>

#include "platform/pc/types.h"

class TerminalProbe {
public:
    enum class Answer : Byte { Pending, Utf8, Cp437, Silent };
    static constexpr size_t kRequestSize = 8;
    static constexpr size_t kCleanupSize = 9;
    static constexpr size_t kKeptSize = 4096;

    // The request; returns its length.
    static size_t Request(Byte* out);
    // The time the terminal has to report, for the line's speed (bps; 0
    // when not set): as the chat's probe, 18 ticks for each of 3 seconds,
    // or of 6 below 2400 bps.
    static long long AnswerMicros(long bps);

    // The request went out; the report is due by deadline (microseconds).
    void Asked(long long deadline) { deadline_ = deadline; }
    bool WasAsked() const { return deadline_ >= 0; }
    long long Deadline() const { return deadline_; }
    // The caller's bytes (at most Room()) while the report is awaited, and
    // after it: once answered, everything is kept.
    void Take(const Byte* in, size_t n);
    // No report in time: what had begun to look like one is kept as keys.
    void GiveUp();
    Answer Result() const { return answer_; }
    // CR, blanks over what the request can have drawn, CR; returns the length.
    size_t Cleanup(Byte* out) const;

    const Byte* Kept() const { return kept_; }
    size_t KeptLength() const { return keptLen_; }
    size_t Room() const { return kKeptSize - keptLen_ - sizeof sequence_; }

private:
    enum class State : Byte { Data, Esc, Row, Column };
    void Keep(const Byte* in, size_t n);
    void Abandon();
    void Parse(Byte b);

    Answer answer_ = Answer::Pending;
    long long deadline_ = -1;
    State state_ = State::Data;
    Byte sequence_[12];  // a report so far: ESC [ row ; column
    size_t sequenceLen_ = 0;
    int digits_ = 0;  // of the part being read
    int column_ = 0;
    Byte kept_[kKeptSize];
    size_t keptLen_ = 0;
};
