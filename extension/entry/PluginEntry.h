#pragma once

namespace juce
{
class AudioProcessor;
}

namespace qel
{

/** The processor the toolkit's client last had the plug-in's entry make on the calling thread,
    then none: the LV2 entry pairs it with the instance the client made in the same call. */
[[nodiscard]] juce::AudioProcessor* TakeProcessorMadeOnThisThread() noexcept;

} // namespace qel
