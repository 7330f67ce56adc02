#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "engine/element/EventBuffer.h"
#include "foundation/Trackable.h"
#include "plugin/framework/AutomationParameterInterface.h"
#include "plugin/framework/Plugin.h"

namespace qel
{

class Bus;
class Element;
class Engine;
class EngineProxy;
class RenderContext;

/** The plugin interface implemented over the engine root.

    It owns the engine and the engine proxy, turns the host's configuration into output buses for
    the engine (the main bus and one per auxiliary output), queues the host's MIDI and events, and
    renders each block in place into the host's buffers without ever blocking: the audio thread
    only tries the plugin lock and skips the block when another thread holds it. It exposes the
    parameter slots as host parameters, saves and restores the engine as the "QEL4" state chunk,
    and implements the automation slot interface.

    The product's plugin derives from it, installs its engine with SetEngine in its constructor
    (before any host call), implements memoryWarningReceived, setAudioTimestamp and
    setNativeAudioEngine, and may replace doProcessInPlace, onMidiDispatch and the state calls.

    Lifecycle: constructed (no engine, no buses; registered as live) -> engine installed ->
    configured (Init creates the main bus, onSetAuxChannelConfig the auxiliary ones; both may be
    repeated) -> running -> a loaded state may replace the engine -> destroyed.

    Thread safety: see each group. Set-up calls (Init, onSetAuxChannelConfig, the rate and block
    size changes, SetEngine) run on the message thread or the device's start notification while
    no block runs; per-block calls on the audio thread; onSetParams swaps the engine under the
    plugin lock taken blocking.
*/
class DefaultPluginBase : public Plugin, public Trackable, public AutomationParameterInterface
{
public:
    /** Why a state was or was not applied. */
    enum class StateLoadResult
    {
        Loaded,           ///< the new engine replaced the working one
        LoadedWithErrors, ///< replaced; some of its content failed to load and reported errors
        BadChunk,         ///< truncated, unknown version, lying length or damaged data
        BadXml,           ///< the text is not an XML document with a "QEL4" root and a child
        NotAnEngine,      ///< the child names no element type, or one that is not an engine
        Failed,           ///< building the new engine threw
    };

    /** Room for this many queued events is reserved at construction. */
    static constexpr std::size_t reservedEvents = 1024;

    /** No engine and no buses yet; creates the process-wide preferences store once and, as its
        last step, registers in the live plugin registry. Message thread, may allocate. */
    explicit DefaultPluginBase(PluginFormat format);

    /** Emits DestroyedSignal, leaves the live registry, releases the slots, the proxy and the
        engine, then the buses. Message thread. */
    ~DefaultPluginBase() override;

    //==============================================================================================
    // Engine. Message thread, while no block runs (or under the plugin lock).

    /** Installs an engine: the proxy follows it, errors the previous engine still holds are
        reported again to it, its modified flag is cleared and its changes are forwarded as
        EngineChangedSignal; bound slots resolve again on it. The caller gives it the buses (Init,
        onSetAuxChannelConfig) when the plugin is configured already. With nullptr: releases every
        slot, the proxy and the engine. */
    void SetEngine(std::shared_ptr<Engine> newEngine);

    [[nodiscard]] Engine* GetEngine() const noexcept { return engine.get(); }
    [[nodiscard]] EngineProxy* GetEngineProxy() const noexcept { return engineProxy.get(); }
    [[nodiscard]] Bus* GetMainBus() const noexcept { return mainBus.get(); }
    [[nodiscard]] const std::vector<std::shared_ptr<Bus>>& GetAuxOutputBuses() const noexcept { return auxOutputBuses; }
    [[nodiscard]] RenderContext& GetRenderContext() const noexcept { return *renderContext; }

    /** Emits EngineChangedSignal; connected to the engine's change signal. */
    void OnElementChanged(Element* element);

    /** Appends a parameter slot with its default name (the product creates its slots in its
        constructor). Message thread, may allocate. */
    ExportedPluginParameter& AddExportedParameter(const String& defaultName);

    //==============================================================================================
    // Set-up. Message thread or device start, while no block runs; the engine must be installed.

    /** Stores the configuration, creates the main bus (output layout, maxFrames, no buffers),
        prepares the engine and gives it the new bus as output 0 before the old bus goes. */
    void Init(std::uint32_t sampleRate, const ChannelConfig& channelConfig, std::uint32_t maxFrames) override;
    void onSetSampleRate(std::uint32_t rate) override;
    void onSetMaximumFramesPerBuffer(std::uint32_t frames) override;

    /** Replaces the auxiliary buses: the old ones leave the engine's outputs, one new bus per
        entry becomes output i + 1, and the main bus is output 0 again. */
    void onSetAuxChannelConfig(const std::vector<AuxBus>& buses) override;

    /** Has the next processed block reset the engine (see Engine::RequestReset) before its
        events: voices end at once, held keys, the pedal and effect tails are cleared; the notes
        queued so far are dropped (unless another thread holds the plugin lock). Only tries the
        plugin lock; a block skipped meanwhile leaves the reset to the next. */
    void Reset() override;

    //==============================================================================================
    // Per block. Audio thread.

    /** Runs doProcessInPlace with flush-to-zero on, restoring the caller's floating-point mode
        afterwards (also when it throws). */
    void onProcessInPlace(BufferSet& buffers) override;

    /** One block: see the class comment; a busy plugin lock sets the skip flag and leaves the
        buffers, the queued events, a requested reset and the render context as they were. No
        allocation. */
    virtual void doProcessInPlace(BufferSet& buffers);

    /** Queues a channel message: system messages (0xF0) are dropped, a note-on with velocity 0
        is queued as a note-off. Between blocks, or under the plugin lock. */
    void onMidiDispatch(std::uint8_t port, std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                        std::uint8_t data2, std::int64_t sampleOffset) override;

    /** Queues a copy of the event. Between blocks. */
    void onEventDispatch(const RenderEvent& event) override;

    /** Copies the host's record over the head of the render context. Between blocks. */
    void onSetMusicalContext(const MusicalContext& context) override;

    /** Offline, the render context's wait-for-data flag is set: a streamed voice whose block is
        late waits for it (bounded, see StreamedSampleCursor) rather than ending. Between blocks. */
    void onSetOfflineRendering(bool offline) override;

    /** The events waiting for the next processed block, in arrival order. */
    [[nodiscard]] const EventBuffer& GetPendingEvents() const noexcept { return pendingEvents; }

    //==============================================================================================
    // Host parameters: forwarded to the slot at index; an index past the slots gives 0, the empty
    // String, type 5 or nothing. Message thread or the host's automation thread.

    [[nodiscard]] std::uint32_t GetNumParameters() const override { return GetNumExportedParameters(); }
    [[nodiscard]] String GetParameterName(std::uint32_t index) const override;
    [[nodiscard]] String GetParameterText(std::uint32_t index) const override;
    [[nodiscard]] float GetNormalizedParameter(std::uint32_t index) const override;
    void SetNormalizedParameter(std::uint32_t index, float value) override;
    [[nodiscard]] float GetParameter(std::uint32_t index) const override;
    void SetParameter(std::uint32_t index, float value) override;
    [[nodiscard]] String GetParameterValueToText(std::uint32_t index, float value) const override;
    [[nodiscard]] float GetParameterValueFromText(std::uint32_t index, const String& text) const override;
    [[nodiscard]] float ParameterNormalizedToNatural(std::uint32_t index, float value) const override;
    [[nodiscard]] float ParameterNaturalToNormalized(std::uint32_t index, float value) const override;
    void GetParameterInfo(std::uint32_t index, ParamInfo& info) const override;
    [[nodiscard]] int GetParameterType(std::uint32_t index) const override;

    //==============================================================================================
    // State. Message thread (or the host's state thread), never the audio thread.

    /** Applies a state chunk (or plain XML text with a "QEL4" root); see LoadState. */
    void onSetParams(const std::vector<char>& state, const String& path) override;

    /** The engine as a "QEL4" chunk; clears the engine's modified flag. Safe against a LoadState
        on another thread (hosts autosave while they load a preset): the engine saved is held and
        saved whole, before or after the swap. */
    void onGetParams(std::vector<char>& state) const override;

    /** Builds a new engine from the state completely (created by the element factory from the
        type name under the root, loaded with relative paths resolved against the folder of path,
        prepared), then swaps it in under the plugin lock with the buses re-created for it and
        emits StateLoadedSignal. Anything refused leaves the working engine untouched and emits
        nothing; the previous engine is destroyed after the lock is released. */
    StateLoadResult LoadState(std::span<const char> state, const String& path);

    //==============================================================================================
    // Automation slots. Message thread, or the thread that loads or saves the engine's XML.

    bool AllocateAutomationSlot(const ParameterPath& path, const String& displayName) override;
    void ReleaseAutomationSlot(const ParameterPath& path) override;
    bool SaveAutomationSlots(tinyxml2::XMLElement& element) override;
    void LoadAutomationSlots(const tinyxml2::XMLElement& element) override;

    /** Unbinds every slot, forgets every connection and starts the free-slot search at 0. */
    void ClearAutomationSlots();

protected:
    [[nodiscard]] bool ResolvesToParameter(const ParameterPath& path) const override;

    // Destroyed in reverse order: proxy, engine, events, render context, auxiliary buses, main bus.
    std::unique_ptr<Bus> mainBus;
    std::vector<std::shared_ptr<Bus>> auxOutputBuses;
    std::unique_ptr<RenderContext> renderContext;
    EventBuffer pendingEvents; // heap list; audio thread between the host's set-up calls
    std::shared_ptr<Engine> engine;
    std::unique_ptr<EngineProxy> engineProxy;

private:
    // Serialises saving the state against swapping in a loaded one (never the audio thread).
    mutable std::mutex stateLock;
    // Reset sets it; the next block that holds the plugin lock hands it to the engine.
    std::atomic<bool> resetRequested { false };

    void ReleaseSlots();
    void PrepareEngine(Engine& target) const;
};

} // namespace qel
