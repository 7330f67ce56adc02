#include "plugin/standalone/NullAudioIODeviceType.h"

#include "plugin/standalone/NullAudioIODevice.h"

namespace qel
{

juce::StringArray NullAudioIODeviceType::getDeviceNames(bool) const
{
    return juce::StringArray(deviceName);
}

int NullAudioIODeviceType::getDefaultDeviceIndex(bool) const
{
    return 0;
}

int NullAudioIODeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool) const
{
    return device != nullptr && device->getName() == deviceName ? 0 : -1;
}

juce::AudioIODevice* NullAudioIODeviceType::createDevice(const juce::String& outputDeviceName,
                                                         const juce::String& inputDeviceName)
{
    const auto& name = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;
    if (name.isNotEmpty() && name != deviceName)
        return nullptr;

    return new NullAudioIODevice(deviceName, typeName);
}

} // namespace qel
