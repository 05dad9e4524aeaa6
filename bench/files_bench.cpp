// Figures for the file layer and the code page 437 lookup: a drop file read
// line by line from the host's files and from memory, and a caller's UTF-8
// decoded through the table against a search of the 128 upper glyphs (the
// baseline, as the lookup was done before).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/pc/cp437.h"
#include "platform/dos/dos.h"
#include "platform/dos/memory_files.h"
#include "platform/host/line/utf8.h"

namespace {
using Clock = std::chrono::steady_clock;

template <typename F>
double SecondsFor(int rounds, F&& f) {
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A DOOR.SYS-sized file: 52 short lines.
std::string DropFileBytes() {
    std::string s;
    for (int i = 0; i < 52; ++i) s += "LINE " + std::to_string(i * 37) + "\r\n";
    return s;
}

void ReadWhole(const char* name) {
    TextFile f;
    TextOpen(f, PStr(name));
    PString s;
    for (int i = 0; i < 52; ++i) {
        ReadString(f, s);
        SkipLine(f);
    }
    TextClose(f);
    if (IoStatus() != 0) std::abort();
}

void FileFigures() {
    const std::string bytes = DropFileBytes();
    char dir[] = "/tmp/qmg-bench-files-XXXXXX";
    if (!mkdtemp(dir)) std::exit(1);
    std::string path = std::string(dir) + "/DOOR.SYS";
    std::ofstream(path, std::ios::binary) << bytes;

    constexpr int kRounds = 20000;
    double host = SecondsFor(kRounds, [&] { ReadWhole(path.c_str()); });
    MemoryFileStore files;
    files.Put("C:\\NODE\\DOOR.SYS", bytes.data(), bytes.size());
    DosSetFileStore(&files);
    double memory = SecondsFor(kRounds, [] { ReadWhole("c:\\node\\door.sys"); });
    DosSetFileStore(nullptr);
    unlink(path.c_str());
    rmdir(dir);

    std::printf("drop file of %zu bytes, opened and read line by line:\n", bytes.size());
    std::printf("  host files: %.2f us a file\n", host / kRounds * 1e6);
    std::printf("  in memory:  %.2f us a file\n", memory / kRounds * 1e6);
    std::printf("  ratio memory/host: %.3f\n", memory / host);
}

// The baseline: the upper glyphs searched one by one.
Byte SearchedByte(char32_t u) {
    if (u < 0x80) return static_cast<Byte>(u);
    for (int b = 128; b < 256; ++b)
        if (Cp437Glyph(static_cast<Byte>(b)) == u) return static_cast<Byte>(b);
    return '?';
}

void LookupFigures() {
    // A screenful of box drawing and shading, as a caller's terminal echoes it.
    Byte cp437[4000];
    for (int i = 0; i < 4000; ++i) cp437[i] = static_cast<Byte>(128 + (i * 7) % 128);
    static Byte utf8[3 * 4000];
    size_t n = Utf8Codec::Encode(cp437, sizeof cp437, utf8);
    std::u32string chars;
    Utf8Codec decoder;
    static Byte back[4000 + 3];
    for (int i = 0; i < 4000; ++i) chars += Cp437Glyph(cp437[i]);

    constexpr int kRounds = 2000;
    unsigned sink = 0;
    double table = SecondsFor(kRounds, [&] {
        for (char32_t u : chars) sink += Utf8ToCp437(u);
    });
    double search = SecondsFor(kRounds, [&] {
        for (char32_t u : chars) sink += SearchedByte(u);
    });
    double decode = SecondsFor(kRounds, [&] { sink += static_cast<unsigned>(decoder.Decode(utf8, n, back)); });
    double chars1 = static_cast<double>(kRounds) * chars.size();
    std::printf("caller's characters 128-255 to code page 437 (sink %u):\n", sink & 1);
    std::printf("  table:        %.2f ns a character\n", table / chars1 * 1e9);
    std::printf("  search:       %.2f ns a character (baseline)\n", search / chars1 * 1e9);
    std::printf("  ratio table/search: %.3f\n", table / search);
    std::printf("  whole UTF-8 decode with the table: %.1f MB/s of UTF-8\n", kRounds * n / decode / 1e6);
}
}  // namespace

int main() {
    FileFigures();
    LookupFigures();
    return 0;
}
