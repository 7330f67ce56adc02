#pragma once

#include "foundation/InputStream.h"
#include "foundation/String.h"

#include <juce_core/juce_core.h>

namespace qel
{

/** An engine input stream presented as a JUCE input stream, so JUCE facilities (XML and image
    loading, stream copies) can read engine files.

    Thread safety: one thread at a time, like the wrapped stream.
*/
class JuceInputStream : public juce::InputStream
{
public:
    /** Wraps source; when owned, source is deleted with this adaptor. */
    JuceInputStream(qel::InputStream* source, bool owned);
    ~JuceInputStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read(void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition(juce::int64 newPosition) override;
    void skipNextBytes(juce::int64 numBytesToSkip) override;

    /** The engine stream's own line reader (see qel::InputStream::ReadLine). */
    virtual String ReadLine();

private:
    juce::OptionalScopedPointer<qel::InputStream> source;
};

} // namespace qel
