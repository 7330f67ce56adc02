#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace qel
{

/** The device type of the silent device: one output and one input device, always present. The
    standalone's device manager lists it after the platform's types, so it is chosen only when no
    other type has a device.

    Thread safety: message thread, like every device type.
*/
class NullAudioIODeviceType final : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "No Sound Card";
    static constexpr const char* deviceName = "Silent Output";

    NullAudioIODeviceType() : juce::AudioIODeviceType(typeName) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;
};

} // namespace qel
