// Checks where a large mesh array lives in this build. In a sanitizer build
// the sanitizer must see it: it comes from the sanitizer's allocator, which
// owns it, and under AddressSanitizer the byte past its end is poisoned. A
// mapping of our own would leave it unwatched. In a plain build it must be
// such a mapping, placed on a huge-page boundary. Exits 0 when it is so, and
// 1 with one line on standard error when it is not. The test suite runs it in
// every build, and the fuzzer's build runs it before fuzzing.
#include <cstdint>
#include <cstdio>

#include "memory/array.h"

#if defined(QRV_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

#if defined(QRV_SANITIZER_BUILD)
// Every sanitizer runtime has it; GCC ships no header that declares it.
extern "C" int __sanitizer_get_ownership(const volatile void* block);
#endif

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "qrv_large_array_check: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    // the smallest array that counts as large
    qrv::Array<unsigned char> large(qrv::kLargeArrayBytes);
    const unsigned char* const data = large.data();
#if defined(QRV_SANITIZER_BUILD)
    if (__sanitizer_get_ownership(data) == 0) {
        return fail("a large array is not the sanitizer's: it is not watched");
    }
#if defined(QRV_ADDRESS_SANITIZER)
    if (__asan_address_is_poisoned(data + large.size()) == 0) {
        return fail("the byte past a large array is not poisoned");
    }
#endif
#else
    if (reinterpret_cast<std::uintptr_t>(data) % qrv::kLargeArrayBytes != 0) {
        return fail("a large array is not on a huge-page mapping of its own");
    }
#endif
    std::printf("qrv_large_array_check: large arrays are where this build keeps them\n");
    return 0;
}
