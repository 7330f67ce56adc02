// The entry the toolkit's plug-in clients call once per instance.
#include "extension/entry/PluginEntry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>

#include "extension/AUv3PluginProcessor.h"
#include "extension/ExtensionStartup.h"

namespace qel
{
namespace plugin_entry
{
thread_local juce::AudioProcessor* madeOnThisThread = nullptr;
} // namespace plugin_entry

juce::AudioProcessor* TakeProcessorMadeOnThisThread() noexcept
{
    return std::exchange(plugin_entry::madeOnThisThread, nullptr);
}

} // namespace qel

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    qel::ExtensionStartup::Ensure();
    auto* processor = new qel::AUv3PluginProcessor();
    qel::plugin_entry::madeOnThisThread = processor;
    return processor;
}
