#include "plugin/standalone/StandaloneDeviceManager.h"

#include "plugin/standalone/NullAudioIODeviceType.h"
#include "foundation/QuietJack.h"

namespace qel
{

void StandaloneDeviceManager::createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    // The platform types are scanned right after they are made.
    SilenceJackMessages();
    juce::AudioDeviceManager::createAudioDeviceTypes(types);
    types.add(new NullAudioIODeviceType());
}

bool StandaloneDeviceManager::IsUsingSilentDevice()
{
    auto* device = getCurrentAudioDevice();
    return device == nullptr || device->getTypeName() == NullAudioIODeviceType::typeName;
}

void StandaloneDeviceManager::FallBackToSilentDevice()
{
    if (getCurrentAudioDevice() != nullptr)
        return;

    setCurrentAudioDeviceType(NullAudioIODeviceType::typeName, true);
    if (getCurrentAudioDevice() == nullptr)
    {
        AudioDeviceSetup setup = getAudioDeviceSetup();
        setup.outputDeviceName = NullAudioIODeviceType::deviceName;
        setup.inputDeviceName = {};
        setAudioDeviceSetup(setup, true);
    }
}

bool StandaloneDeviceManager::TryRealDevice(juce::int64 nowMs)
{
    if (! IsUsingSilentDevice())
        return true;
    if (! probes.IsDue(nowMs))
        return false;

    juce::String deviceLists;
    for (auto* type : getAvailableDeviceTypes())
    {
        if (type->getTypeName() == NullAudioIODeviceType::typeName)
            continue;
        type->scanForDevices();
        deviceLists << type->getTypeName() << ':' << type->getDeviceNames(false).joinIntoString(",") << ';';
    }
    const bool listsChanged = deviceLists != lastDeviceLists;
    probes.Probed(nowMs, listsChanged);
    if (! listsChanged)
        return false;
    lastDeviceLists = deviceLists;

    for (auto* type : getAvailableDeviceTypes())
    {
        if (type->getTypeName() == NullAudioIODeviceType::typeName || type->getDeviceNames(false).isEmpty())
            continue;

        setCurrentAudioDeviceType(type->getTypeName(), true);
        if (getCurrentAudioDevice() != nullptr)
            return true;
    }

    FallBackToSilentDevice();
    return false;
}

} // namespace qel
