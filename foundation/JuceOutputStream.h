#pragma once

#include "foundation/OutputStream.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace qel
{

/** An engine output stream presented as a JUCE output stream, so JUCE facilities can write
    engine files. Owns the engine stream: deleting the adaptor deletes it, which closes the file.

    Thread safety: one thread at a time, like the wrapped stream.
*/
class JuceOutputStream : public juce::OutputStream
{
public:
    explicit JuceOutputStream(qel::OutputStream* target);
    ~JuceOutputStream() override;

    void flush() override;
    bool setPosition(juce::int64 newPosition) override;
    juce::int64 getPosition() override;
    /** Blocks beyond the engine stream's 32-bit count go out in pieces; false on the first
        piece that fails. */
    bool write(const void* dataToWrite, size_t numberOfBytes) override;

private:
    std::unique_ptr<qel::OutputStream> target;
};

} // namespace qel
