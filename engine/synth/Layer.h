#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/element/EventQueue.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/HandleExclusiveGroupInterface.h"
#include "engine/synth/VoiceAllocator.h"
#include "foundation/RecursiveSpinLock.h"

namespace qel
{

class GlideSource;
class Program;
class VoiceSource;

/** Play modes of a layer ("PlayMode"). */
enum class PlayMode : std::int32_t
{
    Poly = 0,
    PolyPortamento = 1,
    MonoRetrigger = 2,
    MonoPortamento = 3,
    MonoPortamentoSlide = 4,
};

/** The synth-tree node that turns notes into voices (type "Layer").

    It keeps its voice sources (keygroups) in 128 per-key lists, filters notes by its key range
    and velocity window, bends velocities through its velocity curve, handles sustain (CC 64),
    all-sound-off (CC 120) and all-notes-off (CC 123), starts voices by play mode and unison count,
    enforces the per-key and layer voice limits by stealing (the oldest released voice, else the
    oldest voice, faded out over 10 ms), chokes exclusive groups, and renders its voices sub-block
    by sub-block, splitting its block at event times so that a note starts on its exact frame.

    Events reach the layer as a block list (HandleEvents) and wait in its queue until Render walks
    the block. Prepare sizes the queue for a full block of host events and a note-on and note-off
    for every voice of the limit; should it still fill, the oldest waiting controller, pressure or
    bend event gives way to the newer event, so notes are never dropped while such events wait
    (GetDroppedEventCount counts what was given up). Per-key lists are reserved for every keygroup the layer holds, so
    RemapKeygroup on the audio thread (a script moving a zone) never allocates.

    The layer's own recursive spin lock (GetLock, handed to everything below it) is taken
    blocking by structural changes; the audio thread only tries it and skips the layer's voices
    for the block while another thread holds it (their events wait for the next block).

    Threading: see each group of operations. Audio-thread operations are noexcept and take memory
    only from the voice contexts and the render context's arenas.
*/
class Layer : public BasicSynthElement, public HandleExclusiveGroupInterface, private ExclusiveGroupVoiceOwner
{
public:
    /** Least capacity of the event queue, and capacity of each synced-note list. */
    static constexpr std::size_t eventQueueCapacity = 128;
    /** Spare arena blocks made ready at prepare for each voice of the limit: a voice with many
        per-voice sources fills about three beyond its first. */
    static constexpr std::size_t arenaBlocksPerVoice = 3;
    /** Host events one block may bring: the plugin layer keeps room for this many. */
    static constexpr std::size_t hostEventsPerBlock = 1024;
    static constexpr std::size_t syncedNoteCapacity = 32;
    /** Voice limit of a new layer until SetVoiceLimit. */
    static constexpr std::uint32_t defaultVoiceLimit = 256;
    static constexpr int maxUnisonVoices = 16;

    /** Per-key note positions of the layer's MIDI state (sample positions since the render
        context began), each with a valid flag. */
    struct KeyState
    {
        std::uint64_t noteOnPosition = 0;
        std::uint64_t noteOffPosition = 0;
        bool noteOnValid = false;
        bool noteOffValid = false;
        bool down = false;         ///< the key is held (note-on seen, note-off not yet)
        bool sustained = false;    ///< its note-off waits for the sustain pedal to go up
        std::int32_t velocity = 0; ///< velocity of the last note-on, before the curve
    };

    /** One entry of a per-key list. */
    struct KeygroupEntry
    {
        VoiceSource* source = nullptr;
        int lowVelocity = 1;
        int highVelocity = 127;
    };

    /** Ids of the layer's own parameter descriptions (registered once per process). */
    struct ParameterIds
    {
        std::uint32_t playMode = 0;
        std::uint32_t portamentoTime = 0;
        std::uint32_t portamentoCurve = 0;
        std::uint32_t portamentoMode = 0;
        std::uint32_t customPolyphony = 0;
        std::uint32_t lowKey = 0;
        std::uint32_t highKey = 0;
        std::uint32_t lowVelocity = 0;
        std::uint32_t highVelocity = 0;
        std::uint32_t velocityCurve = 0;
        std::uint32_t unisonVoices = 0;
        std::uint32_t notePolyphony = 0;
    };
    [[nodiscard]] static const ParameterIds& GetLayerParameterIds();

    /** Message thread, may allocate. */
    explicit Layer(const String& instanceName);
    ~Layer() override;

    //==============================================================================================
    // Structure. Message or loading thread; takes the layer's lock; may allocate.

    /** The layer's own lock; everything below the layer hands it out. Any thread. */
    [[nodiscard]] RecursiveSpinLock& GetLock() const override { return layerLock; }

    /** Adds a keygroup (named "Keygroup " followed by a number when unnamed) as synth child, tells
        it its layer and maps it into the per-key lists. */
    void AddKeygroup(std::shared_ptr<VoiceSource> keygroup);

    /** Kills the keygroup's voices, takes it out of the lists and out of the tree. */
    void RemoveKeygroup(VoiceSource& keygroup);

    /** The keygroups in the order they were added. */
    [[nodiscard]] const std::vector<VoiceSource*>& GetKeygroups() const noexcept { return keygroups; }

    /** The entries of key's list (empty for a key outside 0..127). */
    [[nodiscard]] std::span<const KeygroupEntry> GetKeygroupsForKey(int key) const noexcept;

    /** Takes the keygroup out of all 128 lists, then appends it with its velocity window to the
        lists of LowKey to HighKey (none when LowKey > HighKey). Any thread that holds the tree
        lock, audio thread included; never allocates for a keygroup of this layer. */
    void RemapKeygroup(VoiceSource& keygroup) noexcept;

    /** The program that holds the layer, or nullptr. */
    [[nodiscard]] Program* GetProgram() const noexcept { return program; }

    //==============================================================================================
    // Voices. Audio thread, inside the layer's render (the keygroups call these from HandleEvent
    // and from their voice rendering).

    using BasicSynthElement::StartVoice;

    /** Starts voices for the keygroup by play mode and unison count, each after the keygroup's
        CanStartVoice: limits and stealing, a context from the pool, exclusive-group choke (not in
        the portamento modes 1 and 4), OnVoiceStart. In the mono legato modes a note arriving
        while voices are held goes to those voices as a legato note instead. */
    void StartVoice(RenderContext& context, const RenderEvent& noteOn, VoiceSource& keygroup) noexcept;

    /** Releases the keygroup's held voices of the note-off's key (in the mono legato modes an
        older key still down takes the voices over instead). True when a voice was released or
        handed over. */
    bool ReleaseKeygroupNote(RenderContext& context, const RenderEvent& noteOff, VoiceSource& keygroup) noexcept;

    /** Fades out every voice of the keygroup that is neither fading nor finished over
        round(0.01 x sample rate) frames; they no longer count. True when the keygroup had any
        voice. */
    bool FadeOutKeygroupVoices(VoiceSource& keygroup) noexcept;

    /** The same for one voice, unless it is finished. */
    void FadeOutVoice(VoiceContext& voice) noexcept;

    /** The current voice of the render context ends now; the layer drops it after the sub-block. */
    void EndVoice(RenderContext& context) noexcept;

    /** Stores a copy of the note-on for the next beat (mode 1) or bar (mode 2) on behalf of the
        keygroup that delays it; in the block in which that beat or bar falls, the note goes back
        to that keygroup alone, at its offset, with the synced flag (byte 16) set and its velocity
        as the keygroup had it. Dropped when the list is full. */
    void QueueSyncedNote(RenderContext& context, const RenderEvent& noteOn, int syncMode,
                         VoiceSource& keygroup) noexcept;

    /** Removes every stored note-on of the note-off's key from that list. */
    void CancelSyncedNotes(RenderContext& context, const RenderEvent& noteOff, int syncMode) noexcept;

    /** Voices the layer plays (not yet finished). Any thread under the tree lock. */
    [[nodiscard]] std::uint32_t GetActiveVoiceCount() const noexcept;

    /** Voices that still count against the limits (not stolen, not fading). */
    [[nodiscard]] std::uint32_t GetCountedVoiceCount() const noexcept { return allocator.GetNumCounted(); }

    /** The voices, oldest first (tests and views; audio thread or with the layer's lock). */
    [[nodiscard]] std::span<const VoiceAllocator::Voice> GetVoices() const noexcept { return allocator.GetVoices(); }

    /** The layer's MIDI state of key (0..127; key 0's for others). */
    [[nodiscard]] const KeyState& GetKeyState(int key) const noexcept;

    /** Note-off minus note-on position of the key, truncated to 32 bits; 0 when either is
        missing. */
    [[nodiscard]] std::uint32_t GetHeldTime(int key) const noexcept;

    [[nodiscard]] bool IsSustainDown() const noexcept { return sustainDown; }

    /** The enabled flag that layer-enable events (256) switch; a disabled layer starts nothing. */
    [[nodiscard]] bool IsEnabled() const noexcept { return enabled.load(std::memory_order_relaxed); }
    void SetEnabled(bool on) noexcept { enabled.store(on, std::memory_order_relaxed); }

    /** Frames of every 10 ms fade of this layer: round(0.01 x sample rate). */
    [[nodiscard]] std::uint32_t GetFadeOutFrames() const noexcept;

    //==============================================================================================
    // Voice control from other threads. Message thread under the tree lock (the keygroup's
    // ReleaseVoices, the program's streaming switch); takes the layer's lock.

    /** Ends, removes and frees every voice of the keygroup at once, then notifies a parameter
        change of the layer. */
    void KillKeygroupVoices(VoiceSource& keygroup);

    /** Ends every voice at once, empties the voice list and the exclusive groups, then notifies. */
    void KillAllVoices();

    /** The voice limit becomes CustomPolyphony when that is set (above 0), else count; voices
        above a lower limit are stolen at the start of the next block. Any thread. */
    void SetVoiceLimit(int count) noexcept;
    [[nodiscard]] std::uint32_t GetVoiceLimit() const noexcept;

    /** When the mode changes: ApplyStreamingMode on every keygroup. */
    void SetStreamingMode(bool streaming);
    [[nodiscard]] bool GetStreamingMode() const noexcept { return streaming; }

    /** Removes the element's per-voice state from every voice the layer plays. Under the tree
        lock; no allocation. */
    void DropVoiceStates(const Element& element) noexcept;

    /** The pool voices come from: the process-wide one unless a test gives another. Message
        thread, while the layer has no voice. */
    void SetVoiceContextPool(VoiceContextPool& pool) noexcept { voicePool = &pool; }

    //==============================================================================================
    // Parameters. Setters message thread (or the parameter records), read by the audio thread at
    // its next event; getters any thread.

    [[nodiscard]] int GetPlayMode() const noexcept { return playMode; }
    void SetPlayMode(int mode) noexcept;

    /** Portamento settings, kept here and handed to the glide source "Portamento". */
    [[nodiscard]] float GetPortamentoTime() const noexcept { return portamentoTime; }
    void SetPortamentoTime(float seconds) noexcept;
    [[nodiscard]] float GetPortamentoCurve() const noexcept { return portamentoCurve; }
    void SetPortamentoCurve(float curve) noexcept;
    [[nodiscard]] int GetPortamentoMode() const noexcept { return portamentoMode; }
    void SetPortamentoMode(int mode) noexcept;

    /** The glide source, when the modulation library installed its creator. */
    [[nodiscard]] GlideSource* GetGlideSource() const noexcept { return glideSource; }

    /** 0 = not set: SetVoiceLimit's count applies. Setting it applies at once. */
    [[nodiscard]] int GetCustomPolyphony() const noexcept { return customPolyphony; }
    void SetCustomPolyphony(int voices) noexcept;

    [[nodiscard]] int GetLowKey() const noexcept { return lowKey; }
    void SetLowKey(int key) noexcept { lowKey = key; }
    [[nodiscard]] int GetHighKey() const noexcept { return highKey; }
    void SetHighKey(int key) noexcept { highKey = key; }
    [[nodiscard]] int GetLowVelocity() const noexcept { return lowVelocity; }
    void SetLowVelocity(int velocity) noexcept { lowVelocity = velocity; }
    [[nodiscard]] int GetHighVelocity() const noexcept { return highVelocity; }
    void SetHighVelocity(int velocity) noexcept { highVelocity = velocity; }

    /** -1..1; 0 keeps velocities, above 0 louder for soft playing, below 0 softer. */
    [[nodiscard]] float GetVelocityCurve() const noexcept { return velocityCurve; }
    void SetVelocityCurve(float curve) noexcept { velocityCurve = curve; }

    /** The velocity after the curve: 1..127 for 1..127 (0 stays 0). */
    [[nodiscard]] int ApplyVelocityCurve(int velocity) const noexcept;

    /** Voices started per note (1..16), spread by the unison sources. */
    [[nodiscard]] int GetUnisonVoices() const noexcept { return unisonVoices; }
    void SetUnisonVoices(int voices) noexcept { unisonVoices = voices; }

    /** Voices counted at once on one key (0 = no per-key limit). */
    [[nodiscard]] int GetNotePolyphony() const noexcept { return notePolyphony; }
    void SetNotePolyphony(int voices) noexcept { notePolyphony = voices; }

    [[nodiscard]] float GetTotalTune() const noexcept override;

    //==============================================================================================
    // Element slots.

    /** "@Alternate" is made on demand; other names: an existing source of the layer, else the
        program's answer. With lock, the source is added under the layer's lock. */
    [[nodiscard]] ControlSignalSource* FindModulationSource(const String& name, bool lock) override;
    void GetModulationSourceNames(std::vector<String>& names) override;

    void SetParent(Element* newParent) override;
    /** As every node, and the queued events and synced notes go; the voices end at once at the
        next render that gets the layer's lock, which also lets go of every key, the pedal and the
        exclusive groups, as in a new layer. Also the audio thread, under the tree lock. */
    void Reset() override;

    /** The element, then each keygroup inside it. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** Removes every keygroup, reads the element, then its "Keygroup" children (made by the
        element factory). */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** Events given up because the queue was full, since the layer was made. Any thread. */
    [[nodiscard]] std::uint64_t GetDroppedEventCount() const noexcept
    {
        return droppedEvents.load(std::memory_order_relaxed);
    }

    /** Queue room for numHostEvents per block and a note-on and note-off per voice of voiceLimit,
        at least eventQueueCapacity. */
    [[nodiscard]] static std::size_t EventQueueCapacityFor(std::size_t numHostEvents, std::uint32_t voiceLimit) noexcept;

    /** Parameter events of the layer at once; everything else waits in the queue for Render. */
    void HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;

    /** The layer's handling of one event at its frame: enable, notes, controllers, voice events,
        everything else to every keygroup. Audio thread, inside Render. */
    void HandleEvent(RenderContext& context, const RenderEvent& event) noexcept;
    using BasicSynthElement::HandleEvent;

    /** Sizes the event queue for the voice limit of the moment, then prepares as every node.
        Message thread, may allocate; takes the layer's lock. */
    void OnPrepare(std::uint16_t blockSize, float sampleRate) override;

    void Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept override;
    void RenderBlock(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept override;

protected:
    /** Hook for the glide source of play modes 1 and 4: called right after a new voice began (it
        is current in the context) with a copy of its note whose key is the previous note. Starts
        the glide (mode 1) or the slide (mode 4) of the glide source. */
    virtual void OnGlideNote(RenderContext& context, const RenderEvent& glideFrom, PlayMode mode) noexcept;

    bool DropVoiceStatesOf(const Element& element, VoiceStateOwner owner) override;

private:
    struct SyncedNote
    {
        RenderEvent event;
        VoiceSource* keygroup = nullptr;
    };

    struct SyncedList
    {
        std::array<SyncedNote, syncedNoteCapacity> notes{};
        std::size_t count = 0;
    };

    /** Synced notes whose beat or bar falls in the current block, in frame order. */
    struct DueNotes
    {
        std::array<SyncedNote, 2 * syncedNoteCapacity> notes{};
        std::size_t count = 0;
        std::size_t next = 0;
    };

    void FadeOutChokedVoice(VoiceContext& voice, std::uint32_t frames) noexcept override;

    void RenderVoices(RenderContext& context, std::uint32_t numFrames) noexcept;
    /** Ends every voice at once, without a fade, and forgets the keys, the pedal and the note
        order. Audio thread, under the layer's lock, outside a stretch. */
    void EndAllVoicesNow() noexcept;
    /** Every voice over [offset, offset + numFrames), a stretch without events: voice by voice,
        each in calls of one 32-frame sub-block or of as many as its last call allowed
        (VoiceContext::GetNextCallFrames). */
    void RenderVoiceStretch(RenderContext& context, std::uint32_t offset, std::uint32_t numFrames) noexcept;
    /** One render call of one voice: its routed events, then its source over the frames. */
    void RenderVoiceCall(RenderContext& context, VoiceAllocator::Voice& voice, std::uint32_t offset,
                         std::uint32_t numFrames) noexcept;
    void MoveSyncedNotes(RenderContext& context, std::uint32_t numFrames) noexcept;
    void DeliverDueNotes(RenderContext& context, std::uint32_t position) noexcept;
    void ForgetSyncedNotes(const VoiceSource& keygroup) noexcept;
    void ApplyPendingLimit() noexcept;
    void RemoveFinishedVoices() noexcept;
    void ForgetVoice(VoiceAllocator::Voice& voice) noexcept;

    void HandleNoteOn(RenderContext& context, const RenderEvent& event) noexcept;
    void HandleNoteOff(RenderContext& context, const RenderEvent& event) noexcept;
    void DispatchNoteOff(RenderContext& context, const RenderEvent& event) noexcept;
    void HandleController(RenderContext& context, const RenderEvent& event) noexcept;
    void RouteToVoices(const RenderEvent& event, std::int32_t voiceId) noexcept;
    void SendToAllKeygroups(RenderContext& context, const RenderEvent& event) noexcept;
    void ReleaseAllVoices(RenderContext& context, const RenderEvent& cause) noexcept;
    void ReleaseOneVoice(RenderContext& context, VoiceAllocator::Voice& voice, const RenderEvent& event) noexcept;
    void HandOverLegato(RenderContext& context, VoiceAllocator::Voice& voice, const RenderEvent& note) noexcept;
    void StealVoice(VoiceAllocator::Voice& voice) noexcept;
    bool StartOneVoice(RenderContext& context, const RenderEvent& noteOn, VoiceSource& keygroup,
                       std::int32_t unisonIndex, std::int32_t unisonCount, std::int32_t voiceId) noexcept;
    [[nodiscard]] VoiceContextPtr TakeVoiceContext() noexcept;
    void ChokeExclusiveGroups(RenderContext& context, VoiceContext& voice, const RenderEvent& noteOn,
                              VoiceSource& keygroup) noexcept;
    void PushNote(int key) noexcept;
    void RemoveNote(int key) noexcept;
    [[nodiscard]] bool IsLegatoMode() const noexcept;
    [[nodiscard]] bool PlayModeHasGlide() const noexcept;
    [[nodiscard]] Element* GetPart() const noexcept;
    void ReserveKeyLists();
    /** Takes the keygroup out of the lists of the keys it is entered in. */
    void EraseFromKeyLists(VoiceSource& keygroup) noexcept;
    /** "Keygroup " and the first free number. */
    String MakeKeygroupName();
    void BindLayerParameters();

    mutable RecursiveSpinLock layerLock;
    Program* program = nullptr;
    GlideSource* glideSource = nullptr; // a child source of this layer
    VoiceContextPool* voicePool;

    std::vector<VoiceSource*> keygroups; // synth children, in the order added
    // Numbers below it are taken by keygroups named "Keygroup N" here; back to 1 on a removal.
    int nextKeygroupNumber = 1;
    std::array<std::vector<KeygroupEntry>, 128> keyLists;

    EventQueue eventQueue{eventQueueCapacity};
    VoiceAllocator allocator;
    std::array<KeyState, 128> keyStates{};
    SyncedList nextBeatNotes;
    SyncedList nextBarNotes;
    DueNotes dueNotes;

    // Keys down in the order pressed (newest last), for the mono modes.
    std::array<std::int8_t, 128> noteStack{};
    int noteStackSize = 0;
    int previousNote = -1;

    std::atomic<bool> enabled{true};
    std::atomic<std::uint32_t> requestedVoiceLimit{defaultVoiceLimit};
    std::atomic<bool> voiceLimitChanged{false};
    std::atomic<std::uint64_t> droppedEvents{0}; // audio thread writes, any thread reads
    std::atomic<bool> endVoices{false}; // Reset sets it, the next render that holds the lock clears it
    bool sustainDown = false;
    bool rendering = false;
    bool streaming = false;

    int playMode = 0;
    float portamentoTime = 0.03f;
    float portamentoCurve = 0.0f;
    int portamentoMode = 0;
    int customPolyphony = 0;
    int lowKey = 0;
    int highKey = 127;
    int lowVelocity = 1;
    int highVelocity = 127;
    float velocityCurve = 0.0f;
    int unisonVoices = 1;
    int notePolyphony = 0;
};

} // namespace qel
