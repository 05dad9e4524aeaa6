// Where a broken invariant ends: one line on standard error, then abort, so
// that a core dump (where enabled) shows the state it broke in.
#include "platform/pc/invariant.h"

#include <cstdio>
#include <cstdlib>

void InvariantFailed(const char* what, const InvariantPlace& where) {
    std::fprintf(stderr, "quillmarrowgate: internal error: %s (%s:%u, %s)\n", what, where.file, where.line,
                 where.function);
    std::fflush(stderr);
    std::abort();
}
