#pragma once

#include <juce_core/juce_core.h>

namespace qel
{

/** Writes one line to standard output when the environment variable QEL_STANDALONE_TRACE is set:
    what the standalone did at start, on session loads and at shut-down, for tests that run the
    program. Silent otherwise. Message thread. */
void StandaloneTrace(const juce::String& line);

} // namespace qel
