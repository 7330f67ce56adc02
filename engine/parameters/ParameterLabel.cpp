/*
 * Keeps label texts in an append-only list, with an atomic pointer to the newest; copying takes
 * only the current text.
 */
#include "engine/parameters/ParameterLabel.h"

namespace qel
{

ParameterLabel::ParameterLabel(const String& text)
{
    texts.push_back(std::make_unique<const String>(text));
    current.store(texts.back().get(), std::memory_order_release);
}

ParameterLabel::ParameterLabel(const ParameterLabel& other) : ParameterLabel(other.Get())
{
}

ParameterLabel& ParameterLabel::operator=(const ParameterLabel& other)
{
    if (this != &other)
        Set(other.Get());
    return *this;
}

void ParameterLabel::Set(const String& text)
{
    // Entries are never removed, so repeating the current text must not add one.
    if (text.SharesBufferWith(Get()) || text == Get())
        return;

    // Allocate before publishing, so a failed allocation leaves the old text in place.
    texts.reserve(texts.size() + 1);
    texts.push_back(std::make_unique<const String>(text));
    // Pairs with the acquire load in Get, so readers see a fully built String.
    current.store(texts.back().get(), std::memory_order_release);
}

} // namespace qel
