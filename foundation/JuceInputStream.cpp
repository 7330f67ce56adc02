/*
 * Forwards each JUCE stream call to the wrapped engine stream, which alone holds the read
 * position, so reading that stream directly also moves this one.
 */
#include "foundation/JuceInputStream.h"

namespace qel
{

JuceInputStream::JuceInputStream(qel::InputStream* s, bool owned) : source(s, owned) {}

JuceInputStream::~JuceInputStream() = default;

juce::int64 JuceInputStream::getTotalLength()
{
    return source->GetTotalLength();
}

bool JuceInputStream::isExhausted()
{
    return source->IsExhausted();
}

int JuceInputStream::read(void* destBuffer, int maxBytesToRead)
{
    return source->Read(destBuffer, maxBytesToRead);
}

juce::int64 JuceInputStream::getPosition()
{
    return source->GetPosition();
}

bool JuceInputStream::setPosition(juce::int64 newPosition)
{
    return source->SetPosition(newPosition);
}

void JuceInputStream::skipNextBytes(juce::int64 numBytesToSkip)
{
    // The result of Skip is dropped because the JUCE signature returns nothing.
    source->Skip(numBytesToSkip);
}

String JuceInputStream::ReadLine()
{
    return source->ReadLine();
}

} // namespace qel
