#pragma once

#include <juce_core/juce_core.h>

namespace qel
{

/** What the app asks of the operating system outside the engine: its own version texts, the
    processor family and hardware model, and opening a URL. Message thread. */
class NativeHooks
{
public:
    virtual ~NativeHooks() = default;

    [[nodiscard]] virtual juce::String getAppVersion() const = 0;
    [[nodiscard]] virtual juce::String getAppBuildNumber() const = 0;
    /** Processor family text: "x86", "x86_64", "ARM" + "6"/"7"/"8"/"?", "ARM64", or empty. */
    [[nodiscard]] virtual juce::String getCPUType() const = 0;
    /** The hardware model identifier; empty when the system does not say. */
    [[nodiscard]] virtual juce::String getPlatformRawString() const = 0;
    /** Hands the URL to the desktop; the result is not reported. */
    virtual void openUrl(const juce::String& url) = 0;

    /** The processor text for a machine name as uname reports it ("x86_64", "aarch64", "armv7l"). */
    [[nodiscard]] static juce::String CpuTypeForMachine(const juce::String& machine);
};

/** The desktop's hooks: version texts from the build, processor and model from uname, URLs
    through the default browser. */
class LinuxNativeHooks final : public NativeHooks
{
public:
    [[nodiscard]] juce::String getAppVersion() const override;
    [[nodiscard]] juce::String getAppBuildNumber() const override;
    [[nodiscard]] juce::String getCPUType() const override;
    [[nodiscard]] juce::String getPlatformRawString() const override;
    void openUrl(const juce::String& url) override;
};

/** The usage-analytics and crash-report client. The desktop has none: NullAnalytics. */
class Analytics
{
public:
    virtual ~Analytics() = default;
    /** Configures the client with automatic collection off and sends reports left from earlier runs. */
    virtual void Start() = 0;
    [[nodiscard]] virtual bool DidCrashOnPreviousRun() const = 0;
};

class NullAnalytics final : public Analytics
{
public:
    void Start() override {}
    [[nodiscard]] bool DidCrashOnPreviousRun() const override { return false; }
};

} // namespace qel
