// Internal invariants: a broken one stops the program loudly, saying what
// broke and where, instead of going on with a wrong port, IRQ or index.
#pragma once

// Where a check stands. Taken from the compiler's builtins, which GCC and the
// clang that builds the fuzz targets both have (std::source_location needs a
// newer clang).
struct InvariantPlace {
    const char* file;
    unsigned line;
    const char* function;
};

[[noreturn]] void InvariantFailed(const char* what, const InvariantPlace& where);

inline void Require(bool holds, const char* what, const char* file = __builtin_FILE(),
                    unsigned line = __builtin_LINE(), const char* function = __builtin_FUNCTION()) {
    if (!holds) [[unlikely]]
        InvariantFailed(what, InvariantPlace{file, line, function});
}
