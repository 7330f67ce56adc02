#pragma once

#include <cstdlib>

namespace qel::test
{

/** Turns the program's trace on for a scope, for tests that read what it prints. */
struct ScopedTrace
{
    ScopedTrace() { setenv("QEL_STANDALONE_TRACE", "1", 1); }
    ~ScopedTrace() { unsetenv("QEL_STANDALONE_TRACE"); }
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;
};

} // namespace qel::test
