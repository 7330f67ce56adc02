#include "app/platform/NativeHooks.h"

#include "app/platform/AppVersion.h"

#include <sys/utsname.h>

namespace qel
{

juce::String NativeHooks::CpuTypeForMachine(const juce::String& machine)
{
    const juce::String m = machine.toLowerCase();
    if (m == "x86_64" || m == "amd64")
        return "x86_64";
    if (m.matchesWildcard("i?86", true) || m == "x86")
        return "x86";
    if (m == "aarch64" || m == "arm64")
        return "ARM64";
    if (m.startsWith("arm"))
    {
        // The 32-bit ARM generations the app distinguishes; any other is "?".
        if (m.startsWith("armv8"))
            return "ARM8";
        if (m.startsWith("armv7"))
            return "ARM7";
        if (m.startsWith("armv6"))
            return "ARM6";
        return "ARM?";
    }
    return {};
}

juce::String LinuxNativeHooks::getAppVersion() const
{
    return AppVersion::Version();
}

juce::String LinuxNativeHooks::getAppBuildNumber() const
{
    return AppVersion::BuildNumber();
}

namespace
{
juce::String MachineName()
{
    utsname names {};
    if (uname(&names) != 0)
        return {};
    return juce::String::fromUTF8(names.machine);
}
} // namespace

juce::String LinuxNativeHooks::getCPUType() const
{
    return CpuTypeForMachine(MachineName());
}

juce::String LinuxNativeHooks::getPlatformRawString() const
{
    return MachineName();
}

void LinuxNativeHooks::openUrl(const juce::String& url)
{
    (void) juce::URL(url).launchInDefaultBrowser();
}

} // namespace qel
