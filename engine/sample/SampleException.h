#pragma once

#include "foundation/String.h"

#include <stdexcept>

namespace qel
{

/** Raised by the sample readers and by sample loading when a file cannot be read: a format this
    system does not decode, or a file whose structure is broken (missing or truncated chunks,
    impossible channel counts, rates or sizes). The message names the file and the reason.

    Thread safety: a value; any thread.
*/
class SampleException : public std::runtime_error
{
public:
    explicit SampleException(const String& message) : std::runtime_error(message.ToStdString()), text(message) {}

    /** "Cannot read the sample file '<file>': <reason>". */
    static SampleException ForFile(const String& fileName, const String& reason)
    {
        // Concatenated, not substituted: a file name may itself hold "%1".
        return SampleException(String("Cannot read the sample file '") + fileName + "': " + reason);
    }

    [[nodiscard]] const String& GetMessage() const noexcept { return text; }

private:
    String text;
};

} // namespace qel
