// Fuzz target for the UTF-8 layer of a line: whatever a caller sends, split
// anywhere, decodes within its bound; and whatever the door sends comes back
// byte for byte through the caller's side.
//
//   cmake -S . -B build-fuzz -DQMG_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DQMG_SANITIZE=address,undefined
//   cmake --build build-fuzz --target fuzz_utf8 && build-fuzz/fuzz_utf8 -max_total_time=60
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/host/line/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte says where the caller's bytes are split.
    size_t cut = data[0] % size;
    const Byte* in = data + 1;
    size_t n = size - 1;
    if (cut > n) cut = n;

    static Byte out[3 * 65536 + 8];
    if (n > 65536) return 0;
    Utf8Codec codec;
    size_t a = codec.Decode(in, cut, out);
    if (a > cut + 3) std::abort();
    size_t b = codec.Decode(in + cut, n - cut, out + a);
    if (b > n - cut + 3) std::abort();

    size_t wide = Utf8Codec::Encode(in, n, out);
    if (wide > 3 * n) std::abort();
    static Byte back[3 * 65536 + 8];
    Utf8Codec fresh;
    size_t m = fresh.Decode(out, wide, back);
    if (m != n || std::memcmp(back, in, n) != 0) std::abort();
    return 0;
}
