#pragma once

#include "foundation/OutputStream.h"

#include <juce_core/juce_core.h>

namespace qel
{

/** A JUCE output stream (file, memory) presented as an engine output stream.

    Thread safety: one thread at a time, like the wrapped stream.
*/
class DefaultOutputStream : public OutputStream
{
public:
    /** Wraps target; when owned, target is deleted (and so flushed and closed) with this adaptor. */
    DefaultOutputStream(juce::OutputStream* target, bool owned);
    /** As above, with the byte-swap flag set to swap. */
    DefaultOutputStream(juce::OutputStream* target, bool swap, bool owned);
    ~DefaultOutputStream() override;

    void Flush() override;
    bool SetPosition(std::int64_t position) override;
    std::int64_t GetPosition() override;
    /** A negative count writes nothing and fails. */
    bool Write(const void* bytes, std::int32_t count) override;

private:
    juce::OptionalScopedPointer<juce::OutputStream> target;
};

} // namespace qel
