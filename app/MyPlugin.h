#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "app/CpuLoadMeter.h"
#include "app/OptionValues.h"
#include "app/ProgramLoadingWorkerThread.h"
#include "engine/element/Engine.h"
#include "foundation/CallbackGate.h"
#include "foundation/MessageThreadDeleter.h"
#include "foundation/SignalN.h"
#include "plugin/framework/DefaultPluginBase.h"
#include "plugin/framework/PluginFactory.h"
#include "script/ScriptProcessor.h"

namespace tinyxml2
{
class XMLDocument;
}

namespace qel
{

class Analytics;
class Element;
class MainPluginWindowBase;
class MyPluginUI;
class Part;
class PushNotificationRegisterWrapper;
class Synth;
class WrapperAudioBus;

/** The piano's engine root: an engine whose first output is cleared before every block. */
class MyPluginEngine final : public Engine
{
public:
    explicit MyPluginEngine(const String& name) : Engine(name) {}
};

/** The piano plugin: the engine tree (a synth "qel" with two aux returns and the part "Part"),
    the product's mounted volumes, the settings, the program loader, presets and host state.

    Start-up: construction mounts the volumes once per process (native root, "$Resource", the
    soundbank containers of the Documents folder and of the resources' "soundbank" folder) and
    loads no program; the app calls setDeviceInfos and requestLoadScript, the program loads on the
    "Loading Program" thread, and after it is installed the pending host state, else the default
    preset, is applied to the script module "/qel/Part/Program/EventProcessor0".

    Presets and host state carry the script module's XML; on loading, the script text they carry
    is replaced by the installed program's script (compared by hash), so only values and state are
    taken from outside.

    The engine is prepared at the host's real sample rate. Block sizes: the engine is prepared
    for the largest block announced; smaller blocks need nothing, and a block larger than
    announced is skipped (silent) rather than prepared on the audio thread.

    Thread safety: as DefaultPluginBase; presets, state, loading and settings on the message
    thread; onMidiDispatch and doProcessInPlace on the audio thread (no lock but the tried plugin
    lock, no allocation, no I/O).
*/
class MyPlugin : public DefaultPluginBase
{
public:
    static constexpr const char* partPath = "/qel/Part";
    static constexpr const char* scriptModulePath = "/qel/Part/Program/EventProcessor0";
    static constexpr const char* defaultPresetPath = "/resource/presets/1-Classic.kszpreset";
    static constexpr const char* readmeText =
        "The standalone program and the LV2 and VST3 plug-in of 'Kestrova Zell Zezud' share their\n"
        "presets through the folder Shared below $XDG_DATA_HOME/KestrovaZellZezud (by default\n"
        "~/.local/share/KestrovaZellZezud). Each time the standalone program starts, it takes in the\n"
        "presets saved in the plug-in and offers its own to the plug-in: start it once to see a change\n"
        "made in one of them in the other.\n";

    explicit MyPlugin(PluginFormat format);
    ~MyPlugin() override;

    //==============================================================================================
    // Set-up. Message thread.

    /** Prepares at the real rate (no raise to 32 kHz: the engine renders at the rate the device
        plays), for at least the largest block announced so far. */
    void Init(std::uint32_t sampleRate, const ChannelConfig& channelConfig, std::uint32_t maxFrames) override;
    /** Prepares again only for a block larger than any announced before. */
    void onSetMaximumFramesPerBuffer(std::uint32_t frames) override;

    void memoryWarningReceived() override;
    void setAudioTimestamp(const void* timestamp) override;
    /** The running audio device (the standalone's juce::AudioIODevice), or null when it stops:
        passed on to the inter-app audio element. */
    void setNativeAudioEngine(void* device) override;
    /** The platform's start-up services: the analytics client, started once per process. */
    void initPluginIOS();

    //==============================================================================================
    // Audio thread.

    /** Drops events of channels switched off in the settings (and device MIDI while inter-app MIDI
        replaces it); forwards the rest on channel 0. */
    void onMidiDispatch(std::uint8_t port, std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                        std::uint8_t data2, std::int64_t sampleOffset) override;
    /** As onMidiDispatch, whatever the device-MIDI switch. */
    void dispatchInterAppMidi(std::uint8_t port, std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                              std::uint8_t data2, std::int64_t sampleOffset);
    void doProcessInPlace(BufferSet& buffers) override;

    //==============================================================================================
    // Presets and host state. Message thread.

    /** The module element as a "ModulePreset" document named name (and, in the plug-in, the
        settings as "PluginSettings"). Always true. */
    bool savePreset(std::vector<char>& out, Element& element, const String& name) const;
    /** Loads a preset or host-state document into target; false when nothing was loaded. */
    bool loadPreset(std::span<const char> bytes, Element* target);
    bool loadPresetFromFile(const Path& path);
    bool savePresetToFile(const Path& path);
    void onSetParams(const std::vector<char>& state, const String& path) override;
    /** Runs load with StateChangedSignal held back, the element notices it queued included (they
        are delivered before it returns): for what puts back a state the host already has (its
        own, the start-up's, the editor taking the script's values into the settings). */
    void QuietStateLoad(const std::function<void()>& load);
    void onGetParams(std::vector<char>& state) const override;
    void generatePendingState() const;

    /** The factory presets of the resources' "presets" folder, in their table's order. */
    [[nodiscard]] std::uint32_t GetNumFactoryPresets() const override;
    [[nodiscard]] String GetFactoryPresetName(std::uint32_t index) const override;
    /** Reads the preset's file and restores it as onSetParams restores a host's state. */
    bool LoadFactoryPreset(std::uint32_t index) override;
    [[nodiscard]] int GetCurrentFactoryPreset() const noexcept override { return currentFactoryPreset; }

    //==============================================================================================
    // Program loading. Message thread.

    /** Keeps the view's device facts, with the processor type and hardware model of this machine;
        loading waits until they are known. */
    void setDeviceInfos(const ScriptProcessor::GlobalDeviceInfo& info);
    /** Publishes the device facts to scripts built from now on, then loads the program (or
        re-applies the pending state to the one installed). */
    void requestLoadScript();
    void loadProgram();
    void onProgramChanged(bool success);

    /** The soundbank container to load from by file name; empty prefers the app's own. */
    void SetSoundbankName(const String& name) { soundbankName = name; }

    //==============================================================================================
    // Editor. Message thread.

    /** Builds the editor root for a plugin: sets the plugin's main window, initialises the
        editor and returns it (the caller owns it). Installed by the app's UI library. */
    using EditorCreator = MainPluginWindowBase* (*)(MyPlugin& plugin);
    static void SetEditorCreator(EditorCreator creator) noexcept;

    /** The script UI every script processor of a loaded program binds into its Lua state (its
        widgets and their page); null: the headless widget model. Installed by the app's UI
        library before programs load; not owned. Any thread. */
    static void SetScriptUIBinding(ScriptUIBinding* binding) noexcept;
    [[nodiscard]] static ScriptUIBinding* GetScriptUIBinding() noexcept;

    /** The editor through the installed creator; null without one. */
    [[nodiscard]] MainPluginWindowBase* CreateMainPluginWindow() override;
    /** The live editor root, or null; the editor clears it when it goes. */
    [[nodiscard]] MyPluginUI* GetMainWindow() const noexcept { return mainWindow; }
    void SetMainWindow(MyPluginUI* window) noexcept { mainWindow = window; }

    //==============================================================================================
    // Access.

    [[nodiscard]] OptionValues& GetOptionValues() noexcept { return *optionValues; }
    [[nodiscard]] ProgramLoadingWorkerThread& GetProgramLoader() noexcept { return *programLoader; }
    [[nodiscard]] CpuLoadMeter& GetCpuLoadMeter() noexcept { return cpuLoadMeter; }
    /** "/AudioBus", the push registration (standalone only, else null) and the analytics client. */
    [[nodiscard]] WrapperAudioBus* GetAudioBusElement() const noexcept { return audioBusElement.get(); }
    [[nodiscard]] PushNotificationRegisterWrapper* GetPushRegistration() const noexcept
    {
        return pushRegistration.get();
    }
    [[nodiscard]] Analytics* GetAnalytics() const noexcept { return analytics; }
    [[nodiscard]] bool IsReady() const noexcept override { return ready; }
    [[nodiscard]] const std::vector<char>& GetPendingState() const noexcept { return pendingState; }
    [[nodiscard]] Element* FindScriptModule() const;
    /** The installed program's script text (empty before a program is installed). */
    [[nodiscard]] const String& GetInstalledScript() const noexcept { return installedScript; }
    /** The largest block the engine is prepared for. */
    [[nodiscard]] std::uint32_t GetPreparedFrames() const noexcept { return preparedFrames; }

    /** False while the inter-app routing service delivers MIDI itself. */
    std::atomic<bool> receiveCoreMidi { true };
    std::atomic<bool> sendCoreMidi { true };

    SignalN<dummy_mutex, const Path&> presetFileLoaded;
    SignalN<dummy_mutex> presetLoaded;

    /** Mounts the product's volumes; once per process. */
    static void MountVFS(PluginFormat format);
    /** For tests that rebuild the volume registry: the next plugin mounts again. */
    static void ForgetMountedVolumes();
    [[nodiscard]] std::shared_ptr<Synth> CreateDefaultSynth() const;
    [[nodiscard]] std::shared_ptr<Part> CreateDefaultPart() const;

private:
    // Retries requestLoadScript while a load is busy. Its callback goes through the gate and the
    // timer itself is deleted on the message thread: a host may delete the plug-in from another
    // thread while the client's message thread runs the timer.
    class RetryTimer final : public juce::Timer
    {
    public:
        explicit RetryTimer(std::function<void()> retry) : callback(std::move(retry)) {}
        void timerCallback() override { callback(); }

    private:
        std::function<void()> callback;
    };

    // One client of the process-wide streaming engine for the plugin's life, also when the
    // constructor throws. Declared before the loader: it goes after the destructor has dropped
    // the tree and its streamed samples.
    struct StreamingClient
    {
        StreamingClient();
        ~StreamingClient();
        StreamingClient(const StreamingClient&) = delete;
        StreamingClient& operator=(const StreamingClient&) = delete;
    };

    /** Follows the state a host saves: the script module's parameters and the settings. A change
        emits StateChangedSignal unless it comes from a state being restored (see QuietStateLoad). */
    void WatchStateChanges(Element* module);
    void OnModuleParameterChanged(const Element& element, unsigned int parameterId);
    void OnOptionChanged(OptionValues::OptionValuesId id, juce::var value);

    /** Notes which factory preset, if any, the preset or state document in bytes is named after. */
    void NoteFactoryPresetOf(std::span<const char> bytes);

    void WriteReadme() const;
    void AddAudioBusElement(Engine& engineRoot);
    void CreatePushRegistration();
    void RememberInstalledScript();
    void ForwardMidi(std::uint8_t port, std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                     std::uint8_t data2, std::int64_t sampleOffset);

    StreamingClient streamingClient;
    std::shared_ptr<WrapperAudioBus> audioBusElement;                  // standalone only
    std::shared_ptr<PushNotificationRegisterWrapper> pushRegistration; // standalone only
    Analytics* analytics = nullptr;                                    // process-wide
    std::unique_ptr<ProgramLoadingWorkerThread> programLoader;
    ScriptProcessor::GlobalDeviceInfo deviceInfo;
    bool deviceInfoSet = false;
    std::unique_ptr<RetryTimer, MessageThreadDeleter> retryTimer;
    CpuLoadMeter cpuLoadMeter;
    MyPluginUI* mainWindow = nullptr; // not owned: the host window deletes the editor
    std::shared_ptr<OptionValues> optionValues;
    mutable std::vector<char> pendingState;
    // The factory preset the last document applied (or pending) is named after, or -1; written on
    // the message thread, read by a host on any thread.
    std::atomic<int> currentFactoryPreset { -1 };
    int quietStateLoads = 0;             // nested QuietStateLoad calls running
    std::atomic<bool> ready { false }; // read by an offline render's audio thread
    String soundbankName;
    String installedScript;
    // The installed module's own stored "script" (pass included), what outside documents get in
    // place of theirs; empty before a program with a script module is installed.
    std::shared_ptr<tinyxml2::XMLDocument> installedScriptXml;
    const Element* installedProgram = nullptr;
    std::uint32_t preparedFrames = 0;
    CallbackGate<MyPlugin> gate { *this }; // closed first thing in the destructor
};

/** Creates a MyPlugin for every format. */
class MyPluginFactory final : public PluginFactory
{
public:
    [[nodiscard]] std::unique_ptr<Plugin> CreatePlugin(Plugin::PluginFormat format) override;
};

} // namespace qel
