// libvterm behind VtermScreen: a VTerm with its screen layer, the alternate
// screen enabled, and term-property callbacks for the cursor and the screen.
#include "support/vterm_screen.h"

#include <vterm.h>

#include <vector>

#include "platform/pc/cp437.h"

// Keeps a terminal picture that tests can question. Program output enters through Feed, either as
// UTF-8 or first converted by FeedAnsiSys and FeedCp437, and libvterm parses it into its grid of
// cells. The queries read that grid afresh through CellAt, counting columns and rows from 1, and
// turn a cell into text, a CP437 byte, a colour or a PC attribute. What the grid does not tell,
// namely cursor visibility, alternate screen and bells, reaches the object through the callbacks
// while bytes are being fed.
struct VtermScreenCallbacks {
    static int TermProp(VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<VtermScreen*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean != 0;
        if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = value->boolean != 0;
        return 1;
    }
    static int Bell(void* user) {
        ++static_cast<VtermScreen*>(user)->bells_;
        return 1;
    }
};

namespace {
// Positional, so the entries must follow the order of libvterm's struct. The library keeps the
// pointer rather than a copy, hence a table with static lifetime.
const VTermScreenCallbacks kCallbacks = {
    nullptr,                          // damage
    nullptr,                          // moverect
    nullptr,                          // movecursor
    VtermScreenCallbacks::TermProp,   // settermprop
    VtermScreenCallbacks::Bell,       // bell
    nullptr,                          // resize
    nullptr,                          // sb_pushline
    nullptr,                          // sb_popline
};

// VTermPos takes the row first and counts from 0: column 5, row 2 becomes {1, 4}. The cell starts
// zeroed, so a position the library refuses reads as empty, with width 0.
VTermScreenCell CellAt(VTermScreen* screen, int column, int row) {
    VTermScreenCell cell{};
    VTermPos pos{row - 1, column - 1};
    vterm_screen_get_cell(screen, pos, &cell);
    return cell;
}

int ColourIndex(const VTermColor& c, bool foreground) {
    // The default test comes first because libvterm marks a default colour with a flag beside its
    // indexed or RGB value; tested later, it would pass for an ordinary colour.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return VtermScreen::kDefaultColour;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return VtermScreen::kRgbColour;
}

void AppendUtf8(std::string& out, uint32_t u) {
    char buf[4];
    out.append(buf, static_cast<size_t>(Utf8Encode(u, buf)));
}

void TrimRight(std::string& s) {
    size_t end = s.find_last_not_of(' ');
    s.erase(end == std::string::npos ? 0 : end + 1);
}
}  // namespace

VtermScreen::VtermScreen(int columns, int rows) : columns_(columns), rows_(rows) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    // The library holds this pointer as the callbacks' user data, so the object must stay at its
    // address. Callbacks go in before the reset so that they hear the properties it sets.
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    vterm_screen_reset(screen_, 1);
}

// Frees the screen layer too; screen_ belongs to vt_.
VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::Feed(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

void VtermScreen::FeedCp437(std::string_view bytes) {
    std::string utf8;
    utf8.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto b = static_cast<uint8_t>(ch);
        // ASCII passes unchanged, which keeps escape sequences and control bytes working.
        if (b < 128)
            utf8 += ch;
        else
            AppendUtf8(utf8, Cp437Glyph(b));
    }
    Feed(utf8);
}

// Under ANSI.SYS, ESC [2J also homes the cursor, which a modern terminal does not do, so an
// explicit ESC [H is added. A sequence may be split between calls: "ab" ESC "[" feeds "ab" and
// holds two bytes, and a following "2J" completes the clear.
void VtermScreen::FeedAnsiSys(std::string_view bytes) {
    static constexpr std::string_view kClear = "\x1b[2J";
    std::string in = ansiSysPending_ + std::string(bytes), out;
    ansiSysPending_.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        std::string_view rest = std::string_view(in).substr(i);
        if (in[i] == '\x0c') {
            // A rest shorter than the sequence is the end of the input, so stopping here drops
            // nothing. The held bytes are not on the screen until a later call.
            out += "\x1b[2J\x1b[H";
        } else if (rest.size() < kClear.size() && kClear.starts_with(rest)) {
            ansiSysPending_ = rest;  // may be an ESC [2J the next call completes
            break;
        } else if (rest.starts_with(kClear)) {
            out += "\x1b[2J\x1b[H";
            // Skips three of the four bytes; the loop's own step takes the last.
            i += kClear.size() - 1;
        } else {
            out += in[i];
        }
    }
    FeedCp437(out);
}

// Reading consumes the replies, so a second call returns just what was queued since.
std::string VtermScreen::TakeReplies() {
    std::string out;
    char buf[256];
    for (size_t n; (n = vterm_output_read(vt_, buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
}

void VtermScreen::Reset() {
    vterm_screen_reset(screen_, 1);
    ansiSysPending_.clear();
    // Set after the library's reset, which may itself run the callbacks.
    cursorVisible_ = true;
    altScreen_ = false;
    bells_ = 0;
}

std::string VtermScreen::Text(int column, int row) const {
    VTermScreenCell cell = CellAt(screen_, column, row);
    std::string out;
    // An unwritten cell counts as a space, so that columns stay aligned; one of width 0 adds
    // nothing.
    if (cell.chars[0] == 0) return cell.width == 0 ? "" : " ";
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) AppendUtf8(out, cell.chars[i]);
    return out;
}

uint8_t VtermScreen::Cp437(int column, int row) const {
    VTermScreenCell cell = CellAt(screen_, column, row);
    if (cell.chars[0] == 0 || cell.chars[0] == ' ') return ' ';
    Byte b;
    // '?' stands for a glyph without a CP437 byte as well as for a real question mark.
    return Cp437FromGlyph(cell.chars[0], b) ? b : '?';
}

std::string VtermScreen::RowText(int row) const {
    std::string out;
    for (int c = 1; c <= columns_; ++c) {
        VTermScreenCell cell = CellAt(screen_, c, row);
        if (cell.chars[0] == 0) {
            if (cell.width != 0) out += ' ';
            continue;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
            AppendUtf8(out, cell.chars[i]);
    }
    TrimRight(out);
    return out;
}

std::string VtermScreen::RowCp437(int row) const {
    std::string out;
    // One byte per column, so index i of the result is column i + 1.
    for (int c = 1; c <= columns_; ++c) out += static_cast<char>(Cp437(c, row));
    TrimRight(out);
    return out;
}

std::string VtermScreen::ScreenText() const {
    std::string out;
    for (int r = 1; r <= rows_; ++r) {
        if (r > 1) out += '\n';
        out += RowText(r);
    }
    return out;
}

// Each row is searched by itself, so text that wraps onto the next row is not found. On failure
// column and row are left untouched.
bool VtermScreen::Find(std::string_view utf8, int* column, int* row) const {
    for (int r = 1; r <= rows_; ++r) {
        std::string text;
        std::vector<int> columnOf;  // byte offset -> column
        for (int c = 1; c <= columns_; ++c) {
            std::string t = Text(c, r);
            if (t.empty()) continue;
            // One entry per byte, since a glyph can take several: with a three-byte line glyph in
            // column 1 and "Hi" after it, "Hi" matches at offset 3, which maps to column 2.
            columnOf.insert(columnOf.end(), t.size(), c);
            text += t;
        }
        size_t at = text.find(utf8);
        if (at != std::string::npos) {
            if (column) *column = columnOf[at];
            if (row) *row = r;
            return true;
        }
    }
    return false;
}

int VtermScreen::Fg(int column, int row) const {
    return ColourIndex(CellAt(screen_, column, row).fg, true);
}
int VtermScreen::Bg(int column, int row) const {
    return ColourIndex(CellAt(screen_, column, row).bg, false);
}
bool VtermScreen::Bold(int column, int row) const { return CellAt(screen_, column, row).attrs.bold; }
bool VtermScreen::Blink(int column, int row) const { return CellAt(screen_, column, row).attrs.blink; }
bool VtermScreen::Reverse(int column, int row) const {
    return CellAt(screen_, column, row).attrs.reverse;
}
bool VtermScreen::Underline(int column, int row) const {
    return CellAt(screen_, column, row).attrs.underline != 0;
}

namespace {
// The PC's colour order (blue 1, red 4) against the ANSI palette's (red 1,
// blue 4): the same table both ways.
constexpr int kPcPalette[8] = {0, 4, 2, 6, 1, 5, 3, 7};
}  // namespace

// The low three bits are translated and the bright bit is carried over: PC 9 gives 4 + 8 = 12.
int VtermScreen::PaletteOfPc(int pcColour) { return kPcPalette[pcColour & 7] + (pcColour & 8); }

// Builds the PC text attribute: foreground in bits 0-3, background in 4-6, blink in 7. Palette
// foreground 15 on background 4, blinking, gives 15, 0x10 and 0x80, so 0x9F.
int VtermScreen::PcAttr(int column, int row) const {
    int fg = Fg(column, row), bg = Bg(column, row);
    // Default colours read as the PC's grey on black, 7 on 0. Bright can come from palette 8-15 or
    // from bold; both set bit 3.
    int attr = fg < 0 ? 7 : kPcPalette[fg & 7] | (fg & 8);
    if (Bold(column, row)) attr |= 8;
    // The background's bright bit is dropped, as bit 7 is taken by blink.
    attr |= (bg < 0 ? 0 : kPcPalette[bg & 7]) << 4;
    if (Blink(column, row)) attr |= 0x80;
    return attr;
}

int VtermScreen::CursorColumn() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}
int VtermScreen::CursorRow() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

std::string VtermScreen::Dump() const {
    std::string out = "+" + std::string(static_cast<size_t>(columns_), '-') + "+\n";
    for (int r = 1; r <= rows_; ++r) {
        std::string row;
        for (int c = 1; c <= columns_; ++c) {
            std::string t = Text(c, r);
            row += t.empty() ? "" : t;
        }
        // Rows are not trimmed, so the right border lines up; " <" marks the cursor's row.
        out += "|" + row + "|" + (r == CursorRow() ? " <" : "") + "\n";
    }
    out += "+" + std::string(static_cast<size_t>(columns_), '-') + "+ cursor " +
           std::to_string(CursorColumn()) + "," + std::to_string(CursorRow()) +
           (cursorVisible_ ? " visible" : " hidden") + (altScreen_ ? ", alternate screen" : "") +
           "\n";
    return out;
}
