#include "foundation/DefaultOutputStream.h"

namespace qel
{

DefaultOutputStream::DefaultOutputStream(juce::OutputStream* t, bool owned) : target(t, owned) {}

DefaultOutputStream::DefaultOutputStream(juce::OutputStream* t, bool swap, bool owned) : target(t, owned)
{
    SetByteSwap(swap);
}

DefaultOutputStream::~DefaultOutputStream() = default;

void DefaultOutputStream::Flush()
{
    target->flush();
}

bool DefaultOutputStream::SetPosition(std::int64_t position)
{
    return target->setPosition(position);
}

std::int64_t DefaultOutputStream::GetPosition()
{
    return target->getPosition();
}

bool DefaultOutputStream::Write(const void* bytes, std::int32_t count)
{
    // JUCE takes the count as a size: a negative one would read far past the caller's bytes.
    if (count < 0)
        return false;
    return target->write(bytes, static_cast<std::size_t>(count));
}

} // namespace qel
