#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/element/MusicalContext.h"
#include "engine/element/RenderEvent.h"
#include "foundation/Preferences.h"
#include "foundation/RecursiveSpinLock.h"
#include "foundation/SignalN.h"
#include "foundation/String.h"
#include "plugin/bus/AuxBus.h"
#include "plugin/bus/BufferSet.h"
#include "plugin/bus/ChannelSetType.h"
#include "plugin/framework/ParameterPath.h"
#include "plugin/framework/PluginDefinition.h"

namespace juce
{
class AudioDeviceManager;
class ApplicationProperties;
} // namespace juce

namespace qel
{

class ExportedPluginParameter;
class MainPluginWindowBase;

/** The interface between a host and one instance of the instrument. Every host (the standalone
    application, the app extension) talks to the plugin only through it.

    What a host does, in order:
    1. creates the plugin through the product's PluginFactory for its wrapper format;
    2. asks CreateMainPluginWindow for the editor when it shows one;
    3. when its audio device starts: setNativeAudioEngine, Init (rate, channel configuration,
       block size), then onSetAuxChannelConfig; a later rate or block-size change comes as a new
       Init or as onSetSampleRate / onSetMaximumFramesPerBuffer;
    4. per block, on the audio thread: optionally setAudioTimestamp; onSetMusicalContext (its
       offline field: whether the block renders offline), or onSetOfflineRendering for a block
       without a musical context; onMidiDispatch once per incoming
       channel message with its offset into the block; onProcessInPlace with the block's buffer
       set; then GetMidiOutputEvents, sending and emptying the list it gives;
    5. off the audio thread: onGetParams to save and onSetParams to restore the state (a restore
       takes the locks it needs itself, and may run while blocks render);
    6. memoryWarningReceived and CanQuit when the platform asks;
    7. setNativeAudioEngine(nullptr) when the device stops; then it destroys the plugin.

    Beyond the operations the interface carries what every plugin has: the configuration the host
    gave it, the signals, the plugin lock, a preferences store named after the plugin's
    identifier, and the host-visible parameter slots with their automation connections.

    No operation reports an error; indices (auxiliary bus, parameter slot) are the caller's to
    keep within their lists.

    Thread safety: set-up calls on the message thread, or on the audio device's thread at device
    start, while no block is processed; per-block calls on the audio thread; state calls off the
    audio thread. Signals are emitted on the thread that causes them. The plugin lock: the audio
    thread only tries it; other threads take it blocking around structural changes.
*/
class Plugin
{
public:
    /** The wrapper format a plugin was created for; it names the plugin's settings domain. */
    enum class PluginFormat : std::int32_t
    {
        Offline = 0,
        Standalone = 1,
        Unnamed = 2,
        VST = 3,
        VST3 = 4,
        RTAS = 5,
        AAX = 6,
        AudioUnitExtension = 7,
        AudioUnit = 8,
        MAS = 9,
    };

    /** Input layout, then output layout. */
    using ChannelConfig = PluginDefinition::ChannelConfig;

    /** What GetParameterInfo tells a host about one parameter. */
    struct ParamInfo
    {
        std::int32_t type = 0;      ///< 0 float, 1 int, 2 bool
        std::int32_t attribute = 0; ///< the description's host attribute; 0 for bool
        float minimum = 0.0f;
        float maximum = 0.0f;
        float defaultValue = 0.0f;
        /** One text per value for int parameters, "false" and "true" texts for bool ones. */
        std::vector<String> valueTexts;
    };

    /** Stores the format, builds the plugin identifier and its preferences store, and joins the
        live instances (the first instance of format 2 or above makes sure the toolkit's message
        manager exists). Message thread, may allocate. */
    explicit Plugin(PluginFormat format);

    /** Emits DestroyedSignal unless a derived destructor did already, then leaves the live
        instances. Message thread. */
    virtual ~Plugin();

    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    //==============================================================================================
    // Signals. Emitted synchronously on the thread that causes them.

    /** (auxiliary bus index) the bus got its first connection. */
    Signal<unsigned int> AuxBusConnectedSignal;
    /** (auxiliary bus index) the bus lost its last connection. */
    Signal<unsigned int> AuxBusDisconnectedSignal;
    /** The plugin is being destroyed; emitted once. */
    Signal<> DestroyedSignal;
    /** The engine reported a change of its content. */
    Signal<> EngineChangedSignal;
    /** A saved state has been applied. */
    Signal<> StateLoadedSignal;
    /** Something the host's saved state holds was changed here (a widget, a setting, a preset
        chosen in the editor), not by the host's own set-state: the host should save again.
        Message thread. */
    Signal<> StateChangedSignal;
    /** The editor asks the host to show its audio device settings. */
    Signal<> AudioSettingsRequestSignal;
    /** The host's answer: its device manager and its settings store. */
    Signal<juce::AudioDeviceManager&, juce::ApplicationProperties&> AudioSettingsSignal;
    /** (slot index) a parameter slot lost its binding: the host's view of it is stale. */
    Signal<unsigned int> ExportedParameterChangedSignal;

    //==============================================================================================
    // Set-up. Message thread or device start, while no block runs.

    /** Stores the rate, the channel configuration and the maximum block size. */
    virtual void Init(std::uint32_t sampleRate, const ChannelConfig& channelConfig, std::uint32_t maxFrames);

    /** True once the plugin has what it plays, so that its state is worth saving; a plugin still
        loading its program answers false. Message thread. */
    [[nodiscard]] virtual bool IsReady() const noexcept { return true; }

    /** True when the application may quit now. */
    [[nodiscard]] virtual bool CanQuit() { return true; }

    /** The platform warns about memory. */
    virtual void memoryWarningReceived() = 0;

    /** The platform's time stamp of the coming render cycle (opaque). Audio thread. */
    virtual void setAudioTimestamp(const void* timestamp) = 0;

    /** The platform's native audio engine (opaque; the desktop standalone passes its
        juce::AudioIODevice), or nullptr when the device stops. */
    virtual void setNativeAudioEngine(void* engine) = 0;

    /** Frames of output after the input stops. */
    [[nodiscard]] virtual std::uint32_t GetTailLength() { return 0; }

    virtual void onSetSampleRate(std::uint32_t rate) { sampleRate = rate; }
    virtual void onSetMaximumFramesPerBuffer(std::uint32_t frames) { maxFramesPerBuffer = frames; }
    virtual void onSetChannelConfig(ChannelConfig config) { channelConfig = config; }

    /** Stores a copy of the host's auxiliary bus list (with its connection counts). */
    virtual void onSetAuxChannelConfig(const std::vector<AuxBus>& buses);

    /** One more connection of auxiliary bus index; the first emits AuxBusConnectedSignal. */
    virtual void onAuxBusConnected(std::uint32_t index);

    /** One connection fewer (never below 0); the last emits AuxBusDisconnectedSignal. */
    virtual void onAuxBusDisconnected(std::uint32_t index);

    virtual void onSetAcceptsMidi(int accepts) { acceptsMidi = accepts; }

    /** Drops whatever sounds (a host's flush, its activation): the next block starts as a fresh
        instance's would. Between blocks (a host's prepare or reset, while no block runs); waits
        for no other thread. Nothing in the interface. */
    virtual void Reset() {}

    //==============================================================================================
    // Per block. Audio thread.

    /** Renders one block into the buffer set's channels in place. */
    virtual void onProcessInPlace(BufferSet& buffers) = 0;

    /** One incoming channel message: status is the kind (high nibble) without channel bits;
        sampleOffset is its position in the coming block. Nothing in the interface. */
    virtual void onMidiDispatch(std::uint8_t port, std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                                std::uint8_t data2, std::int64_t sampleOffset);

    /** One engine event for the coming block. Nothing in the interface. */
    virtual void onEventDispatch(const RenderEvent& event);

    /** The host's transport for the coming block. Nothing in the interface. */
    virtual void onSetMusicalContext(const MusicalContext& context);

    /** Whether the coming blocks are rendered offline (an export, at any speed) rather than in
        real time: offline, streamed voices wait for their disk data instead of going silent.
        Before the block, for a host that hands no musical context (whose offline field says the
        same). Nothing in the interface. */
    virtual void onSetOfflineRendering(bool offline);

    /** The plugin's MIDI output of the last block, or nullptr; the host sends the events in order
        and empties the list. */
    [[nodiscard]] virtual std::vector<RenderEvent>* GetMidiOutputEvents() { return nullptr; }

    //==============================================================================================
    // Host parameters. Message thread or the host's automation thread.

    [[nodiscard]] virtual std::uint32_t GetNumParameters() const { return 0; }
    [[nodiscard]] virtual String GetParameterName(std::uint32_t index) const = 0;
    /** The current value as text. */
    [[nodiscard]] virtual String GetParameterText(std::uint32_t index) const = 0;
    [[nodiscard]] virtual float GetNormalizedParameter(std::uint32_t index) const = 0;
    virtual void SetNormalizedParameter(std::uint32_t index, float value) = 0;
    /** The natural value. */
    [[nodiscard]] virtual float GetParameter(std::uint32_t index) const = 0;
    virtual void SetParameter(std::uint32_t index, float value) = 0;
    [[nodiscard]] virtual String GetParameterValueToText(std::uint32_t index, float value) const = 0;
    [[nodiscard]] virtual float GetParameterValueFromText(std::uint32_t index, const String& text) const = 0;
    [[nodiscard]] virtual float ParameterNormalizedToNatural(std::uint32_t index, float value) const = 0;
    [[nodiscard]] virtual float ParameterNaturalToNormalized(std::uint32_t index, float value) const = 0;
    virtual void GetParameterInfo(std::uint32_t index, ParamInfo& info) const = 0;
    /** 0 float, 1 int, 2 bool, 5 none. */
    [[nodiscard]] virtual int GetParameterType(std::uint32_t index) const = 0;

    //==============================================================================================
    // State. Off the audio thread. A restore prepares the new state beside the working one and
    // swaps it in under the locks the audio thread tries, so blocks may render meanwhile.

    /** Restores a state saved by onGetParams; path names the file it came from (may be empty). */
    virtual void onSetParams(const std::vector<char>& state, const String& path) = 0;

    /** Saves the plugin's state. */
    virtual void onGetParams(std::vector<char>& state) const = 0;

    //==============================================================================================
    // Factory presets, the programs a host lists. The count and the names are fixed, known before
    // anything is loaded (a host may ask for them while it writes its plug-in list). Message thread.

    [[nodiscard]] virtual std::uint32_t GetNumFactoryPresets() const { return 0; }
    /** The name a host shows for factory preset index (below GetNumFactoryPresets). */
    [[nodiscard]] virtual String GetFactoryPresetName(std::uint32_t) const { return String(); }
    /** Applies factory preset index as a restored state is applied (a plugin still loading takes
        it once it is ready); false when there is no such preset or it cannot be read. */
    virtual bool LoadFactoryPreset(std::uint32_t) { return false; }
    /** The factory preset the last preset or state applied came from, or -1 for none. Any
        thread. */
    [[nodiscard]] virtual int GetCurrentFactoryPreset() const noexcept { return -1; }

    //==============================================================================================
    // Editor. Message thread.

    /** A new editor window owned by the caller, or nullptr when the plugin has none. */
    [[nodiscard]] virtual MainPluginWindowBase* CreateMainPluginWindow() { return nullptr; }

    //==============================================================================================
    // Configuration and identity. Any thread while the configuration does not change.

    /** The product's definition. */
    [[nodiscard]] static const PluginDefinition& GetPluginDefinition() noexcept { return PluginDefinition::Get(); }

    [[nodiscard]] PluginFormat GetFormat() const noexcept { return format; }
    [[nodiscard]] std::uint32_t GetSampleRate() const noexcept { return sampleRate; }
    [[nodiscard]] std::uint32_t GetMaximumFramesPerBuffer() const noexcept { return maxFramesPerBuffer; }
    [[nodiscard]] const ChannelConfig& GetChannelConfig() const noexcept { return channelConfig; }
    [[nodiscard]] const std::vector<AuxBus>& GetAuxBuses() const noexcept { return auxBuses; }
    [[nodiscard]] int GetAcceptsMidi() const noexcept { return acceptsMidi; }
    [[nodiscard]] RecursiveSpinLock& GetLock() const noexcept { return lock; }

    /** The settings domain of this plugin: "manufacturer.product" when the definition shares
        settings, else "manufacturer.product.<format suffix>". */
    [[nodiscard]] const String& GetIdentifier() const noexcept { return identifier; }

    /** The plugin's own preferences store, under its identifier. */
    [[nodiscard]] const Preferences& GetPreferences() const noexcept { return *preferences; }

    /** "SA" (0, 1), "VST", "VST3", "PT", "AAX", "AU3", "AU", "MAS" (3 to 9); empty for 2 and above 9. */
    [[nodiscard]] String GetFormatName() const;

    /** 0: the output layout of the channel configuration; n >= 1: the layout of auxiliary bus
        n - 1 (n must be within the list). */
    [[nodiscard]] ChannelSetType GetBusChannelSetType(std::uint32_t bus) const;

    /** Number of constructed plugins alive in the process. Message thread. */
    [[nodiscard]] static std::size_t GetNumLiveInstances() noexcept;

    //==============================================================================================
    // Parameter slots. Message thread.

    [[nodiscard]] std::uint32_t GetNumExportedParameters() const noexcept
    {
        return static_cast<std::uint32_t>(exportedParameters.size());
    }

    /** The slot at index (below GetNumExportedParameters). */
    [[nodiscard]] const std::shared_ptr<ExportedPluginParameter>& GetExportedParameter(std::uint32_t index) const
    {
        return exportedParameters[index];
    }

    /** The first slot bound to the parameter of that id on the element of that path. */
    [[nodiscard]] std::optional<std::uint32_t> GetExportedParamIndex(const String& elementPath,
                                                                     std::uint32_t parameterId) const;

    /** Drops the slot's automation connection and unbinds it. */
    void ReleaseAutomationSlotByIndex(std::uint32_t index);

    /** Binds the slot at index to the parameter, replacing what it held; nothing when the path
        is connected already or does not resolve to a parameter of the engine. */
    void SetAutomationSlot(std::uint32_t index, const ParameterPath& path);

    /** The slot index each connected parameter occupies. */
    [[nodiscard]] const std::map<ParameterPath, std::uint32_t>& GetAutomationConnections() const noexcept
    {
        return automationConnections;
    }

protected:
    /** Whether the path names an element of the engine that has a parameter of that name; no
        engine in the interface. */
    [[nodiscard]] virtual bool ResolvesToParameter(const ParameterPath& path) const;

    /** Emits DestroyedSignal unless it was emitted already. */
    void EmitDestroyedOnce();

    // The host-visible parameter slots; a slot's position is its host parameter index.
    std::vector<std::shared_ptr<ExportedPluginParameter>> exportedParameters;
    // Which slot each connected parameter occupies.
    std::map<ParameterPath, std::uint32_t> automationConnections;
    // Where the next search for a free slot starts.
    std::uint32_t nextSlot = 0;

private:
    PluginFormat format;
    std::uint32_t sampleRate = 0;
    ChannelConfig channelConfig { ChannelSetType::Empty, ChannelSetType::Empty };
    std::uint32_t maxFramesPerBuffer = 0;
    std::vector<AuxBus> auxBuses;
    int acceptsMidi = 0;
    String identifier;
    std::unique_ptr<Preferences> preferences;
    mutable RecursiveSpinLock lock;
    bool destroyedSignalSent = false;
};

} // namespace qel
