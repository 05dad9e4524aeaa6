// Internal invariants: a broken one stops the program loudly, saying what
// broke and where, instead of going on with a wrong port, IRQ or index.
#pragma once
#include <source_location>

[[noreturn]] void InvariantFailed(const char* what, const std::source_location& where);

inline void Require(bool holds, const char* what,
                    const std::source_location& where = std::source_location::current()) {
    if (!holds) [[unlikely]]
        InvariantFailed(what, where);
}
