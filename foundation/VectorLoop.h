#pragma once

/** Placed before a loop over sample buffers whose output element i depends only on input
    elements i. It tells the compiler that iterations are independent, so it vectorises without
    run-time overlap checks.

    That holds for separate buffers and for an output buffer that is exactly one of the inputs
    (in-place use), but not for buffers that overlap at an offset: the vector functions do not
    accept those unless they say so. Not a replacement for __restrict: in-place calls stay
    well-defined.
*/
#if defined(__clang__)
    #define QEL_INDEPENDENT_ITERATIONS _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
    #define QEL_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else
    #define QEL_INDEPENDENT_ITERATIONS
#endif
