// The entry the toolkit's plug-in clients call once per instance.
#include <juce_audio_processors/juce_audio_processors.h>

#include "extension/AUv3PluginProcessor.h"
#include "extension/ExtensionStartup.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    qel::ExtensionStartup::Ensure();
    return new qel::AUv3PluginProcessor();
}
