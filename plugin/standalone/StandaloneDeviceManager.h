#pragma once

#include <algorithm>

#include <juce_audio_devices/juce_audio_devices.h>

namespace qel
{

/** When the silent device looks for a real one again: soon at first, then ever less often while
    the platform's device lists stay the same (each look scans every platform type, JACK's
    included), and soon again after they change. */
class DeviceProbeSchedule
{
public:
    static constexpr juce::int64 firstIntervalMs = 2000;
    static constexpr juce::int64 longestIntervalMs = 30000;

    [[nodiscard]] bool IsDue(juce::int64 nowMs) const noexcept { return nowMs >= nextMs; }
    /** A look at nowMs, which found the lists changed or not, sets the next one. */
    void Probed(juce::int64 nowMs, bool listsChanged) noexcept
    {
        intervalMs = listsChanged || intervalMs == 0 ? firstIntervalMs : std::min(intervalMs * 2, longestIntervalMs);
        nextMs = nowMs + intervalMs;
    }

private:
    juce::int64 nextMs = 0;
    juce::int64 intervalMs = 0;
};

/** The toolkit's device manager with the silent device type listed after the platform's own
    (ALSA and JACK here), so a machine without a sound card still gets a running device. The JACK
    library is kept from printing its failed connections while no server runs (QuietJack).

    Thread safety: message thread, like its base.
*/
class StandaloneDeviceManager : public juce::AudioDeviceManager
{
public:
    /** True while the silent device runs instead of a real one. */
    [[nodiscard]] bool IsUsingSilentDevice();

    /** While on the silent device (or none), when a look is due (DeviceProbeSchedule): when the
        platform types list other devices than at the last look and one of them lists any, switches
        to it and keeps it when it opens; otherwise stays. True when a real device runs afterwards. */
    bool TryRealDevice(juce::int64 nowMs = juce::Time::currentTimeMillis());

    /** Opens the silent device when nothing is open. */
    void FallBackToSilentDevice();

protected:
    void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override;

private:
    // The platform types' device lists at the last try, so a listed device that does not open is
    // not tried (and the silent device not restarted) again until the lists change.
    juce::String lastDeviceLists;
    DeviceProbeSchedule probes;
};

} // namespace qel
