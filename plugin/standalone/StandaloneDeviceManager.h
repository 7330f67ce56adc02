#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace qel
{

/** The toolkit's device manager with the silent device type listed after the platform's own
    (ALSA and JACK here), so a machine without a sound card still gets a running device.

    Thread safety: message thread, like its base.
*/
class StandaloneDeviceManager : public juce::AudioDeviceManager
{
public:
    /** True while the silent device runs instead of a real one. */
    [[nodiscard]] bool IsUsingSilentDevice();

    /** While on the silent device (or none): when the platform types list other devices than at
        the last try and one of them lists any, switches to it and keeps it when it opens; otherwise
        stays. True when a real device runs afterwards. */
    bool TryRealDevice();

    /** Opens the silent device when nothing is open. */
    void FallBackToSilentDevice();

protected:
    void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override;

private:
    // The platform types' device lists at the last try, so a listed device that does not open is
    // not tried (and the silent device not restarted) again until the lists change.
    juce::String lastDeviceLists;
};

} // namespace qel
