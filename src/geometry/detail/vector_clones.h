// Hot loops are compiled for several vector widths, and the widest the
// machine has is chosen at load time. Contraction stays off for every clone,
// so each product and sum is rounded on its own: every clone gives the bits of
// plain element-by-element arithmetic.
#pragma once

// Not under ThreadSanitizer (QRV_THREAD_SANITIZER, set by the build with its
// flags): the clones' resolvers run while the program is loaded, before its
// runtime is ready for instrumented code.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(QRV_THREAD_SANITIZER)
#define QRV_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define QRV_VECTOR_CLONES
#endif
