#pragma once

#include "foundation/InputStream.h"

#include <juce_core/juce_core.h>

namespace qel
{

/** A JUCE input stream (file, memory, zip entry) presented as an engine input stream.

    Thread safety: one thread at a time, like the wrapped stream.
*/
class DefaultInputStream : public InputStream
{
public:
    /** Wraps source; when owned, source is deleted with this adaptor. */
    DefaultInputStream(juce::InputStream* source, bool owned);
    /** As above, with the byte-swap flag set to swap. */
    DefaultInputStream(juce::InputStream* source, bool swap, bool owned);
    ~DefaultInputStream() override;

    bool SetPosition(std::int64_t position) override;
    std::int64_t GetPosition() override;
    bool IsExhausted() override;
    bool Skip(std::int64_t count) override;
    std::int64_t GetTotalLength() override;
    /** A count of 0 or less reads nothing. */
    std::int32_t Read(void* buffer, std::int32_t count) override;

private:
    juce::OptionalScopedPointer<juce::InputStream> source;
};

} // namespace qel
