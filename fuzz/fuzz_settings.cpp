// Settings come from a file on disk and, in the plug-in, from a host's saved state. The input is
// handed to the settings store as settings XML.
//
// Checked: nothing crashes; afterwards every setting has a value, the saved text loads back to
// the same values, and the channel mask agrees with the channel settings.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <juce_core/juce_core.h>

#include "app/OptionValues.h"

namespace
{

qel::OptionValues& FuzzSettings()
{
    static const juce::File file = juce::File::createTempFile("fuzz_settings.xml");
    static qel::OptionValues settings(file);
    return settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& settings = FuzzSettings();
    const std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    settings.setSettingsData(bytes);

    std::vector<char> saved;
    if (! settings.getSettingsData(saved))
        std::abort();
    std::vector<double> values;
    for (int id = 0; id < qel::OptionValues::numIds; ++id)
        values.push_back(settings.getDoubleValueFor(id));
    for (int channel = 0; channel < qel::OptionValues::numChannels; ++channel)
        if (settings.ReceivesChannel(channel) != settings.getBoolValueFor(qel::OptionValues::ReceiveMidiChannel1 + channel))
            std::abort();

    settings.setSettingsData(saved);
    for (int id = 0; id < qel::OptionValues::numIds; ++id)
    {
        const double before = values[static_cast<std::size_t>(id)];
        const double again = settings.getDoubleValueFor(id);
        if (again != before && ! (std::isnan(again) && std::isnan(before)))
            std::abort();
    }
    return 0;
}
