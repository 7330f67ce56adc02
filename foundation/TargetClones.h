#pragma once

// Functions that get their own machine code for a wider instruction set, chosen when the program
// loads: QEL_CLONES_AVX2 (AVX2, the same operations per value), QEL_CLONES_FMA (fused
// multiply-add, without which every fused operation goes through the library's software fmaf),
// QEL_CLONES_AVX2_FMA (both, for loops whose plain version multiplies and adds apart) and
// QEL_CLONES_AVX512_AVX2_FMA (the same with one more build for AVX-512 processors, for loops that
// hold more than sixteen vector registers' worth: AVX-512 has thirty-two).
// ThreadSanitizer builds skip the clones: their resolver runs before the sanitizer's runtime is
// ready and crashes the program at load.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_THREAD__)
    #define QEL_CLONES_AVX2 __attribute__((target_clones("avx2", "default")))
    #define QEL_CLONES_FMA __attribute__((target_clones("fma", "default")))
    #define QEL_CLONES_AVX2_FMA __attribute__((target_clones("arch=x86-64-v3", "default")))
    #define QEL_CLONES_AVX512_AVX2_FMA \
        __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
    #define QEL_CLONES_AVX2
    #define QEL_CLONES_FMA
    #define QEL_CLONES_AVX2_FMA
    #define QEL_CLONES_AVX512_AVX2_FMA
#endif
