// A terminal screen for tests: libvterm renders the bytes a program sent to
// its terminal, and the test reads back what a user would see.
//
// Coordinates are 1-based, column first, as everywhere in the door
// (column 1..Columns(), row 1..Rows()).
//
// Two kinds of byte stream:
//  - Feed(): what a program sends to a UTF-8 terminal, fed as it is (the
//    sysop's terminal as ncurses draws it);
//  - FeedCp437(): a caller's raw 8-bit stream in code page 437 (the door's
//    serial output). libvterm knows no CP437, so bytes 128-255, and nothing
//    else, are turned into the UTF-8 of their CP437 glyph first; control
//    bytes and escape sequences pass unchanged. A UTF-8 sequence split
//    across two Feed() calls is fine; FeedCp437 keeps no state.
//  - FeedAnsiSys(): a caller's stream as FeedCp437, on a terminal that
//    behaves as ANSI.SYS (a BBS caller's): FF clears the screen and ESC [2J
//    homes the cursor as well, also when split across two calls.
//
// Reading back:
//  - Text(col, row) is the cell's character as UTF-8 ("" for the right half
//    of a wide character); Cp437(col, row) is its CP437 byte (glyphs of bytes
//    1-31 and 127 included; '?' when CP437 has no such glyph, ' ' for an
//    empty cell). RowText / RowCp437 give a whole row, trailing blanks cut.
//  - Fg / Bg: the palette index 0-255 of the cell's colour, or kDefaultColour
//    for the terminal's default colour, or kRgbColour for a direct RGB one.
//    SGR 30-37 / 40-47 are 0-7, SGR 90-97 are 8-15; bold does not change Fg.
//  - Bold, Blink, Reverse, Underline of a cell.
//  - PcAttr: the PC attribute the cell's colours stand for (palette back to
//    PC order, bold or a bright palette colour as +8, blink as 0x80, the
//    terminal's default colours as light grey on black). PaletteOfPc turns a
//    PC colour 0-15 into the palette index a 16-colour terminal shows.
//  - Cursor: CursorColumn(), CursorRow(), CursorVisible(); AltScreen() tells
//    whether the alternate screen is shown; Bells() counts BEL characters.
//  - TakeReplies(): what the terminal answered since the last call (the
//    cursor position report to ESC [6n, as libvterm makes it).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

class VtermScreen {
public:
    static constexpr int kDefaultColour = -1;
    static constexpr int kRgbColour = -2;

    explicit VtermScreen(int columns = 80, int rows = 25);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void Feed(std::string_view bytes);
    void FeedCp437(std::string_view bytes);
    void FeedAnsiSys(std::string_view bytes);
    // Back to an empty screen, as a terminal after a hard reset.
    void Reset();
    std::string TakeReplies();

    int Columns() const { return columns_; }
    int Rows() const { return rows_; }

    std::string Text(int column, int row) const;
    uint8_t Cp437(int column, int row) const;
    std::string RowText(int row) const;   // UTF-8, trailing blanks cut
    std::string RowCp437(int row) const;  // CP437 bytes, trailing blanks cut
    // All rows joined by '\n', trailing blanks of each cut.
    std::string ScreenText() const;
    // Where the UTF-8 text first appears within one row (scanning rows top
    // down); false when it does not.
    bool Find(std::string_view utf8, int* column = nullptr, int* row = nullptr) const;
    bool Contains(std::string_view utf8) const { return Find(utf8); }

    int Fg(int column, int row) const;
    int Bg(int column, int row) const;
    bool Bold(int column, int row) const;
    bool Blink(int column, int row) const;
    bool Reverse(int column, int row) const;
    bool Underline(int column, int row) const;
    int PcAttr(int column, int row) const;
    static int PaletteOfPc(int pcColour);

    int CursorColumn() const;
    int CursorRow() const;
    bool CursorVisible() const { return cursorVisible_; }
    bool AltScreen() const { return altScreen_; }
    int Bells() const { return bells_; }

    // The screen as text with a frame and the cursor, for failure messages.
    std::string Dump() const;

private:
    friend struct VtermScreenCallbacks;

    int columns_, rows_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    bool cursorVisible_ = true;
    bool altScreen_ = false;
    int bells_ = 0;
    std::string ansiSysPending_;  // a tail that may start ESC [2J
};
