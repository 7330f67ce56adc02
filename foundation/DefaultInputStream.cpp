/*
 * Forwards calls to the wrapped JUCE stream, which alone holds the read position, so code that
 * moves that stream directly moves this one too. Only Read checks its argument before passing it
 * on.
 */
#include "foundation/DefaultInputStream.h"

namespace qel
{

DefaultInputStream::DefaultInputStream(juce::InputStream* s, bool owned) : source(s, owned) {}

DefaultInputStream::DefaultInputStream(juce::InputStream* s, bool swap, bool owned) : source(s, owned)
{
    SetByteSwap(swap);
}

DefaultInputStream::~DefaultInputStream() = default;

bool DefaultInputStream::SetPosition(std::int64_t position)
{
    return source->setPosition(position);
}

std::int64_t DefaultInputStream::GetPosition()
{
    return source->getPosition();
}

bool DefaultInputStream::IsExhausted()
{
    return source->isExhausted();
}

bool DefaultInputStream::Skip(std::int64_t count)
{
    // Seeks from the current position instead of reading and discarding, so a negative count asks
    // for a move backwards.
    return source->setPosition(source->getPosition() + count);
}

std::int64_t DefaultInputStream::GetTotalLength()
{
    return source->getTotalLength();
}

std::int32_t DefaultInputStream::Read(void* buffer, std::int32_t count)
{
    // JUCE's streams take the count as a size: a negative one would read far past the buffer.
    if (count <= 0)
        return 0;
    return source->read(buffer, count);
}

} // namespace qel
