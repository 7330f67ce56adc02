/*
 * Forwards JUCE stream calls to the engine stream it owns, splitting large writes to fit that
 * stream's 32-bit count.
 */
#include "foundation/JuceOutputStream.h"

#include <algorithm>

namespace qel
{

JuceOutputStream::JuceOutputStream(qel::OutputStream* t) : target(t) {}

JuceOutputStream::~JuceOutputStream() = default;

void JuceOutputStream::flush()
{
    target->Flush();
}

bool JuceOutputStream::setPosition(juce::int64 newPosition)
{
    return target->SetPosition(newPosition);
}

juce::int64 JuceOutputStream::getPosition()
{
    return target->GetPosition();
}

bool JuceOutputStream::write(const void* dataToWrite, size_t numberOfBytes)
{
    constexpr size_t maxPiece = 0x7ffffff8;
    const auto* p = static_cast<const char*>(dataToWrite);
    do
    {
        // A block of 0x80000000 bytes goes out as 0x7ffffff8, then 8. An empty block still makes
        // one Write call, with count 0.
        const size_t n = std::min(numberOfBytes, maxPiece);
        if (! target->Write(p, static_cast<std::int32_t>(n)))
            return false;
        p += n;
        numberOfBytes -= n;
    } while (numberOfBytes > 0);
    return true;
}

} // namespace qel
