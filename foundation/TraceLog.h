#pragma once

#include <ostream>
#include <string_view>

namespace qel
{

/** The program's trace: what it did at start, on preset and session actions and at shut-down,
    written to standard output only when the environment variable QEL_STANDALONE_TRACE is set
    (tests that run the program and a user chasing a fault turn it on). Silent otherwise. Never
    from the audio thread: message thread and loading threads. */
[[nodiscard]] bool TraceEnabled() noexcept;

/** Writes one line to the trace when it is on. */
void TraceLog(std::string_view line);

/** A stream that writes to the trace when it is on at the call, and discards otherwise: for
    classes that report through a stream they keep. */
[[nodiscard]] std::ostream& TraceStream();

} // namespace qel
