#pragma once

#include <atomic>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/element/ProcessingElement.h"
#include "engine/element/AudioThreadMeterHold.h"
#include "engine/synth/BasicSynthElementState.h"
#include "engine/synth/HasAuxEffectsInterface.h"
#include "engine/synth/HasInsertEffectsInterface.h"
#include "foundation/InternedString.h"
#include "foundation/SignalN.h"
#include "plugin/bus/BusMixer.h"

namespace qel
{

class AuxEffect;
class Bus;
class BusRouter;

/** The synth parameters a derived class binds (BindSynthParameters); combine with |. */
enum class SynthParameters : std::uint32_t
{
    None = 0,
    Gain = 1u << 0,
    Pan = 1u << 1,
    Mute = 1u << 2,
    Solo = 1u << 3,
    MidiMute = 1u << 4,
    DisplayName = 1u << 5,
    OutputName = 1u << 6,
    Tune = 1u << 7,           ///< "CoarseTune" and "FineTune"
    Transpose = 1u << 8,      ///< "TransposeOctaves" and "TransposeSemiTones"
    ExclusiveGroup = 1u << 9,
};

[[nodiscard]] constexpr SynthParameters operator|(SynthParameters a, SynthParameters b) noexcept
{
    return static_cast<SynthParameters>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

[[nodiscard]] constexpr bool HasAny(SynthParameters set, SynthParameters which) noexcept
{
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(which)) != 0;
}

/** The base of every node of the instrument tree: Synth, PartsGroup, Part, Program (and the units
    derived from it), Layer and VoiceSource (Keygroup).

    It is a mixer channel of the tree: the twelve synth parameters (volume, pan, mute, solo, MIDI
    mute, tuning, transposition, names, exclusive group), an ordered list of synth children, an
    insert chain, aux returns, bus routers (sends to other buses), an internal mix bus and the
    wiring of all of these to buses.

    Events: ProcessEvents gives each node its own copy of the block's events (transposed notes,
    notes pushed out of 0..127 dropped); HandleEvents handles the node's own parameter events and
    hands the list to every synth child that takes part in event processing, unless the node is
    MIDI-muted, in which case only note-offs and controllers 64, 120 and 123 go down so that held
    notes can still end.

    Rendering (one block, Process): children render into the mix bus (or the bus their
    OutputName names); pre-insert auxes, the insert chain (under a try of the insert lock) and
    post-insert auxes work on the mix bus; bus routers take pre- or post-fader copies; the mix bus
    goes into output 0 with Gain and Pan, with a one-block linear fade whenever Mute starts or
    ends, and a post-fader copy goes to the output meter.

    Outputs after a full wiring (SetOutputBus(0, bus)): 0 main, 1..A aux buses, A+1..A+R router
    buses. The mix bus, aux buses and router buses are owned here and carve their storage from the
    render context's block arena each block.

    Derived classes bind the parameters they expose (BindSynthParameters), fill the synth-child
    list and override the render and event steps.

    Threading: structure, wiring, loading and saving on the message or loading thread under the
    engine's tree lock (may allocate). ProcessEvents, HandleEvents, Process and the render steps
    on the audio thread under the tree lock: noexcept, no allocation beyond the render context's
    arenas, and the only other lock (the insert lock) is only tried. Setters of the plain flags
    and numbers may be called from any thread; the audio thread reads them at its next block.
*/
class BasicSynthElement : public ProcessingElement, public HasAuxEffectsInterface, public HasInsertEffectsInterface
{
public:
    /** The gain of +6 dB, top of every gain range. */
    static constexpr float maxGain = 1.9952623f;

    /** Synth flag bits. */
    static constexpr std::uint8_t flagMuted = 0x01;
    static constexpr std::uint8_t flagSoloed = 0x02;
    static constexpr std::uint8_t flagChildSoloed = 0x04;
    static constexpr std::uint8_t flagSynthParent = 0x08;
    static constexpr std::uint8_t flagInsertsBypassed = 0x10;
    static constexpr std::uint8_t flagMidiMuted = 0x20;
    static constexpr std::uint8_t flagDerived = 0x40; ///< set at construction; the derived classes drive it

    /** Ids of the twelve registered synth parameter descriptions. */
    struct ParameterIds
    {
        std::uint32_t gain = 0;
        std::uint32_t pan = 0;
        std::uint32_t mute = 0;
        std::uint32_t midiMute = 0;
        std::uint32_t solo = 0;
        std::uint32_t displayName = 0;
        std::uint32_t coarseTune = 0;
        std::uint32_t fineTune = 0;
        std::uint32_t transposeOctaves = 0;
        std::uint32_t transposeSemiTones = 0;
        std::uint32_t outputName = 0;
        std::uint32_t exclusiveGroup = 0;
    };

    /** Registers the twelve descriptions once per process (runs at static initialisation) and
        answers their ids. Any thread. */
    [[nodiscard]] static const ParameterIds& RegisterParameters();
    [[nodiscard]] static const ParameterIds& GetParameterIds() { return RegisterParameters(); }

    /** Keeps the instance name as DisplayName, an empty OutputName, zero tuning, transposition
        and exclusive group, synth flags = flagDerived; takes part in its synth parent's event
        processing; installs two BasicSynthElementState objects. Binds nothing: derived
        constructors call BindSynthParameters. Message thread, may allocate. */
    BasicSynthElement(const String& typeName, const String& instanceName);

    /** Removes the synth children, then clears inserts, auxes and bus routers (with signals). */
    ~BasicSynthElement() override;

    /** (this, router) after a bus router was added. */
    SignalN<dummy_mutex, BasicSynthElement*, BusRouter*> BusRouterAdded;
    /** (this, router) before a bus router is removed. */
    SignalN<dummy_mutex, BasicSynthElement*, BusRouter*> BusRouterRemoved;

    //==============================================================================================
    // Parameters and flags. Getters any thread; setters message thread (or through the parameter
    // records), read by the audio thread at its next block.

    /** State accessors of "Gain" and "Pan". */
    [[nodiscard]] float GetGain(const BasicSynthElementState& state) const noexcept { return state.gain; }
    void SetGain(BasicSynthElementState& state, float gain) noexcept { state.gain = gain; }
    [[nodiscard]] float GetPan(const BasicSynthElementState& state) const noexcept { return state.pan; }
    void SetPan(BasicSynthElementState& state, float pan) noexcept { state.pan = pan; }

    [[nodiscard]] bool GetMute() const noexcept { return TestSynthFlag(flagMuted); }
    void SetMute(bool muted) noexcept { SetSynthFlag(flagMuted, muted); }

    [[nodiscard]] bool GetMidiMute() const noexcept { return TestSynthFlag(flagMidiMuted); }
    void SetMidiMute(bool muted) noexcept { SetSynthFlag(flagMidiMuted, muted); }

    [[nodiscard]] bool GetSolo() const noexcept { return TestSynthFlag(flagSoloed); }
    /** Sets or clears the soloed bit, then lets a synth parent update its soloed-child bit. */
    void SetSolo(bool soloed);

    /** Recomputes the soloed-child bit from the synth children. */
    void UpdateSoloState();

    [[nodiscard]] bool GetBypassInsertFX() const noexcept { return TestSynthFlag(flagInsertsBypassed); }
    void SetBypassInsertFX(bool bypassed) noexcept { SetSynthFlag(flagInsertsBypassed, bypassed); }

    [[nodiscard]] const String& GetDisplayName() const noexcept { return displayName; }
    void SetDisplayName(const String& name) { displayName = name; }

    /** The interned OutputName: empty, "name", "path/name" or "$Engine/Out N". Setting it does not
        rewire; the parent's next SetOutputBus(0, ...) takes it. */
    [[nodiscard]] const String& GetOutputName() const noexcept { return outputName.get(); }
    void SetOutputName(const String& name) { outputName = name; }

    [[nodiscard]] int GetCoarseTune() const noexcept { return coarseTune; }
    void SetCoarseTune(int semitones) noexcept { SetCounted(coarseTune, semitones); }
    [[nodiscard]] int GetFineTune() const noexcept { return fineTune; }
    void SetFineTune(int cents) noexcept { SetCounted(fineTune, cents); }

    [[nodiscard]] int GetTransposeOctaves() const noexcept { return transposeOctaves; }
    [[nodiscard]] int GetTransposeSemiTones() const noexcept { return transposeSemiTones; }
    /** Store the value, switch the event filter on exactly when the total transposition is not 0,
        then UpdateEventFiltering. */
    void SetTransposeOctaves(int octaves);
    void SetTransposeSemiTones(int semitones);

    [[nodiscard]] int GetExclusiveGroup() const noexcept { return static_cast<int>(exclusiveGroup); }
    void SetExclusiveGroup(int group) noexcept { exclusiveGroup = group < 0 ? 0u : static_cast<std::uint32_t>(group); }

    /** TransposeOctaves x 12 + TransposeSemiTones. */
    [[nodiscard]] int GetTranspose() const noexcept { return transposeOctaves * 12 + transposeSemiTones; }
    [[nodiscard]] int GetTransposition() const noexcept { return GetTranspose(); }

    /** CoarseTune + 0.01 x FineTune, in semitones. */
    [[nodiscard]] float GetTune() const noexcept { return static_cast<float>(coarseTune) + 0.01f * static_cast<float>(fineTune); }

    /** This node's tuning with that of the nodes above it, in semitones; 0 here. Part, Program,
        Layer, Keygroup add theirs (Synth: its own GetTune). */
    [[nodiscard]] virtual float GetTotalTune() const noexcept { return 0.0f; }
    [[nodiscard]] float GetTuneOffset() const noexcept { return GetTotalTune(); }

    [[nodiscard]] std::uint8_t GetSynthFlags() const noexcept { return synthFlags; }
    [[nodiscard]] bool HasSoloedChild() const noexcept { return TestSynthFlag(flagChildSoloed); }
    [[nodiscard]] bool HasSynthParent() const noexcept { return TestSynthFlag(flagSynthParent); }

    /** The parent as a synth-tree node, or nullptr. */
    [[nodiscard]] BasicSynthElement* GetSynthParent() const noexcept;

    /** A process-wide count of the changes to what IsMuted, IsAudibleUnderSolo and GetTotalTune
        read (the synth flags, the tunes, the parents). A change is counted after it is made, so
        an answer worked out under one count holds for as long as the count stays the same: the
        render path keeps such answers instead of walking the tree each call. Any thread. */
    [[nodiscard]] static std::uint32_t GetTreeSerial() noexcept { return treeSerial.load(std::memory_order_acquire); }

    /** Muted here or on a synth ancestor. Any thread under the tree lock. */
    [[nodiscard]] bool IsMuted() const noexcept;

    /** Audible under the solo states of this node and its synth ancestors. */
    [[nodiscard]] bool IsAudibleUnderSolo() const noexcept;

    /** "Volume" answers the Gain id when no parameter of that name exists. */
    [[nodiscard]] std::uint32_t GetParameterIdByName(const char* name) const override;

    //==============================================================================================
    // Structure. Message thread under the tree lock; may allocate.

    /** Appends to the synth children, inserts the child into the tree and, when this node is
        prepared, prepares it and wires its output 0 (AttachChildOutput). */
    void AddSynthChild(std::shared_ptr<ProcessingElement> child);
    void AddSynthChild(std::unique_ptr<ProcessingElement> child) { AddSynthChild(std::shared_ptr<ProcessingElement>(std::move(child))); }

    /** Takes the child out of the list and the tree; nothing when it is not a synth child. */
    void RemoveSynthChild(ProcessingElement& child);

    /** RemoveSynthChild from the front until the list is empty. */
    void RemoveAllSynthChildren();

    [[nodiscard]] const std::vector<ProcessingElement*>& GetSynthChildren() const noexcept { return synthChildren; }

    // Insert chain (HasInsertEffectsInterface). The working bus is the mix bus.
    void SetInsert(std::shared_ptr<ProcessingElement> effect, std::uint32_t index) override;
    void InsertInsert(std::shared_ptr<ProcessingElement> effect, std::uint32_t index) override;
    void AddInsert(std::shared_ptr<ProcessingElement> effect) override;
    void RemoveInsert(ProcessingElement& effect) override;
    void RemoveInsertAt(std::uint32_t index) override;
    void ClearInserts() override;

    // Aux returns (HasAuxEffectsInterface). An aux added to a prepared node gets its own bus as
    // output 0 and the mix bus as output 1 at once.
    void AddAux(std::shared_ptr<AuxEffect> aux) override;
    void RemoveAux(AuxEffect& aux) override;
    void ClearAuxes() override;

    /** Appends a router (named "AuxSend" + first free number when unnamed); when prepared, gives it
        a send bus; then BusRouterAdded. */
    void AddBusRouter(std::shared_ptr<BusRouter> router);
    void AddSend(std::shared_ptr<BusRouter> router) { AddBusRouter(std::move(router)); }

    /** For each router from the front: BusRouterRemoved, out of the list and the tree; then the
        router buses leave the outputs. */
    void RemoveAllBusRouters();

    [[nodiscard]] const std::vector<BusRouter*>& GetBusRouters() const noexcept { return busRouters; }

    /** The internal summing bus (nullptr before the node is wired). */
    [[nodiscard]] Bus* GetMixBus() const noexcept { return mixBus.get(); }
    /** The bus of aux i, or nullptr. */
    [[nodiscard]] Bus* GetAuxBus(std::uint32_t index) const noexcept;
    /** The send bus of router i, or nullptr. */
    [[nodiscard]] Bus* GetRouterBus(std::uint32_t index) const noexcept;
    /** The post-fader copy of the output for the meter (nullptr without output 0). */
    [[nodiscard]] Bus* GetMeterBus() const noexcept { return meterBus.get(); }

    //==============================================================================================
    // Wiring. Message thread under the tree lock; may allocate.

    /** Stores the bus (the processing element's step). For index 0 also rebuilds the meter bus,
        the mix bus, the aux buses and the router buses from bus's layout, and wires children,
        inserts, auxes and routers to them. Derived classes override this, not InitOutputBus. */
    virtual void SetOutputBus(std::uint32_t index, Bus* bus);

    /** The processing element's entry point; calls SetOutputBus. */
    void InitOutputBus(std::uint32_t index, Bus* bus) final;

    /** Prepares the child (when this node is prepared) and sets its output 0: the bus its
        OutputName names, or the mix bus when it has none. */
    void AttachChildOutput(ProcessingElement& child);

    /** Sets every synth child's output 0 from its OutputName (old "QELStagehost" names are
        rewritten here), defaultBus for children without one. */
    void AssignChildOutputs(Bus* defaultBus);

    //==============================================================================================
    // Lifecycle. Message thread, may allocate.

    /** Prepares children, inserts, auxes and routers with this node's size and rate and sizes the
        mix bus. Derived classes override this, not DoInit. */
    virtual void OnPrepare(std::uint16_t blockSize, float sampleRate);

    /** Resets this node, then its children, inserts, auxes and routers. Also the audio thread,
        under the tree lock (see Element::Reset). */
    void Reset() override;
    void SetParent(Element* newParent) override;
    void ResolveReferences() override;

    //==============================================================================================
    // Voices. Audio thread, under the tree lock.

    /** The element step, then the same call on every non-empty insert. */
    void StartVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    void RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    void ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent) override;

    /** For keygroups: StartVoice on every router; Start/ReleaseVoice on every non-empty insert
        without the element step. */
    void StartVoiceOnBusRouters(RenderContext& context, const RenderEvent& noteEvent);
    void StartVoiceOnInserts(RenderContext& context, const RenderEvent& noteEvent);
    void ReleaseVoiceOnInserts(RenderContext& context, const RenderEvent& noteEvent);

    //==============================================================================================
    // Events. Audio thread, under the tree lock; noexcept.

    /** With a transposition: the node works on its own copy of the list from the block arena, notes
        transposed and those pushed out of 0..127 dropped, so siblings keep seeing the original.
        Then the processing element's path. */
    void ProcessEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;

    /** The node's own parameter events, then the list to every synth child that receives events;
        MIDI-muted: only note-offs and controllers 64, 120 and 123 go down. */
    void HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;

    /** Notes outside 0..127 are rejected; everything else accepted. */
    [[nodiscard]] bool AcceptsEvent(const RenderEvent& event) const noexcept override;

    /** Whether a MIDI-muted node still passes the event down: note-offs (also note-ons of velocity
        0) and controllers 64 (sustain), 120 (all sound off) and 123 (all notes off). */
    [[nodiscard]] static bool PassesMidiMute(const RenderEvent& event) noexcept;

    //==============================================================================================
    // Rendering. Audio thread, under the tree lock; noexcept, no allocation beyond the arenas.

    /** One block: nothing without output 0; RenderBlock; then the mute fade and MixToOutput
        (FinishBlock). The whole block at once, never split into sub-blocks. */
    virtual void Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept;

    /** Buses, children, pre-insert auxes, inserts (unless bypassed), post-insert auxes, bus sends. */
    virtual void RenderBlock(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept;

    /** The mix bus into output 0 with Gain and Pan; the post-fader copy to the output meter. */
    virtual void MixToOutput(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept;

    /** Feeds the output meter, when one is attached and enabled, with what the mixer makes of the
        source (a post-fader copy), or with silence when there is no mixer or the source is silent.
        Nodes that mix into their output piece by piece (a keygroup, voice by voice) call it for
        each piece. Audio thread. */
    void FeedOutputMeter(RenderContext& context, const BusMixer* mixer, Bus* source, std::uint32_t numFrames) noexcept
    {
        if (MayFeedOutputMeter())
            FeedAttachedOutputMeter(context, mixer, source, numFrames);
    }

    /** False when FeedOutputMeter would do nothing: no meter is held and no reader holds one.
        Lets a caller skip preparing the feed. Audio thread. */
    [[nodiscard]] bool MayFeedOutputMeter() const noexcept { return meterHold.IsHolding() || HasOutputMeterReader(); }

    /** RenderBlock without the bus sends (for render paths that send only when audible). */
    void RenderChildrenAndEffects(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept;

    /** Allocates the mix bus and every aux bus for the block (marked silent). */
    void AllocateBuses(RenderContext& context, std::uint32_t numFrames) noexcept;
    void AllocateAuxBuses(RenderContext& context, std::uint32_t numFrames) noexcept
    {
        if (! auxBuses.empty()) // most elements have no aux: no call for them
            AllocateEachAuxBus(context, numFrames);
    }

    /** Every synth child renders, in list order. */
    void RenderSynthChildren(RenderContext& context, std::uint32_t numFrames) noexcept;

    /** Every aux whose PreInsert equals preInsert renders, in list order. */
    void RenderAuxes(RenderContext& context, std::uint32_t numFrames, bool preInsert) noexcept;

    /** The insert chain on the mix bus when the insert lock can be had; skipped when busy. */
    void RenderInserts(RenderContext& context, std::uint32_t numFrames) noexcept;

    /** Feeds and renders every router whose send level is not 0; nothing for a silent mix bus. */
    void RenderBusSends(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept;

    /** Steps 3-4 of Process: silence (muted) fades the mix bus out once, then keeps output 0
        free of it; the first audible block fades in again. MixToOutput when there is something to
        mix. */
    void FinishBlock(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames,
                     bool silence) noexcept;

    /** Gain and Pan for a mix of this block: constants, or the modulation envelopes' per-frame
        values from the state's current frame position. Without Pan the centre. */
    [[nodiscard]] BusMixer GetMixSettings(RenderContext& context, const BasicSynthElementState& state) const noexcept;

    //==============================================================================================
    // XML. Message or loading thread, may allocate.

    /** The processing element's save, then "Inserts", "Auxs" and "BusRouters" when not empty. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** The processing element's load, then inserts, auxes and routers (current or legacy layout).
        True only when every part loaded. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** The base, then for the legacy layout "DstBus" (OutputName), "Volume" (Gain) and "Name"
        (DisplayName). */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

protected:
    /** Binds the chosen synth parameters and always "BypassInsertFX". Derived constructors call it
        once. Message thread, may allocate. */
    void BindSynthParameters(SynthParameters which);

    /** No-op: Part forces its filter back on. Called after a transposition change. */
    virtual void UpdateEventFiltering() {}

    [[nodiscard]] bool TestSynthFlag(std::uint8_t mask) const noexcept { return (synthFlags & mask) != 0; }
    void SetSynthFlag(std::uint8_t mask, bool on) noexcept
    {
        SetCounted(synthFlags, static_cast<std::uint8_t>(on ? (synthFlags | mask) : (synthFlags & ~mask)));
    }

    /** Counts a change of what the tree queries read (see GetTreeSerial). */
    static void CountTreeChange() noexcept { treeSerial.fetch_add(1, std::memory_order_acq_rel); }

    /** Calls OnPrepare. */
    void DoInit() override;

    /** Calls Process with the state as the synth state it is. */
    void DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept override;

    bool LoadAuxs(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version);
    bool LoadBusRouters(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version);
    bool LoadLegacyChildren(const tinyxml2::XMLElement& xml, ElementLoadContext& context);

    /** Records of Gain and Pan when bound. */
    ParameterInfo<float>* gainInfo = nullptr;
    ParameterInfo<float>* panInfo = nullptr;

    /** What a voice call reaches through the element's records and lists: the modulation holders
        of Gain and Pan as the records name them (nullptr: none) and output 0. Kept beside what
        every call reads and looked up again when the structure count moved (a holder comes and
        goes as a child, and every output edit counts). Render thread of the element only. */
    struct RenderLinks
    {
        ElementParamEnvelope* gain = nullptr;
        ElementParamEnvelope* pan = nullptr;
        Bus* output = nullptr;
        bool panBound = false; // Pan has a record
    };
    [[nodiscard]] const RenderLinks& GetRenderLinks() const noexcept
    {
        // The count is read before the records: an edit counted meanwhile is worked in next time.
        const std::uint32_t count = GetStructureCount();
        if (renderLinksCount != count)
            RefreshRenderLinks(count);
        return renderLinks;
    }

private:
    void RefreshRenderLinks(std::uint32_t count) const noexcept;
    /** FeedOutputMeter's work once a meter may be attached. */
    void FeedAttachedOutputMeter(RenderContext& context, const BusMixer* mixer, Bus* source,
                                 std::uint32_t numFrames) noexcept;
    void AllocateEachAuxBus(RenderContext& context, std::uint32_t numFrames) noexcept;
    void SetMeterBus(Bus* bus);
    static void DetachAux(AuxEffect& aux);
    void RebuildAuxBuses(Bus* bus);
    void RebuildBusRouterBuses(Bus* bus);
    [[nodiscard]] std::unique_ptr<Bus> MakeBusLike(const Bus& bus, const String& name) const;
    [[nodiscard]] Bus* ResolveChildOutput(ProcessingElement& child, Bus* defaultBus, bool rewriteOldNames);
    void ForwardEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept;
    void TransposeChanged();

    /** Stores a value the tree queries read, counting it when it changes. */
    template <typename T>
    static void SetCounted(T& field, T value) noexcept
    {
        if (field == value)
            return;
        field = value;
        CountTreeChange();
    }

    static inline std::atomic<std::uint32_t> treeSerial { 1 };

    // What each voice call of a keygroup reads, side by side (see ProcessingElement's members).
    std::uint8_t synthFlags = flagDerived;
    mutable std::uint32_t renderLinksCount = 0; // the structure count renderLinks hold for; 0: none yet
    std::unique_ptr<Bus> mixBus;
    mutable RenderLinks renderLinks;
    std::vector<std::unique_ptr<Bus>> auxBuses;    // one per aux, same order
    std::vector<BusRouter*> busRouters;            // children, in list order
    AudioThreadMeterHold meterHold;                // the output meter, never released on the audio thread
    std::vector<std::unique_ptr<Bus>> routerBuses; // one per router, same order
    std::vector<ProcessingElement*> synthChildren; // children, in list order
    std::unique_ptr<Bus> meterBus;
    String displayName;
    InternedString outputName;
    int coarseTune = 0;
    int fineTune = 0;
    int transposeOctaves = 0;
    int transposeSemiTones = 0;
    std::uint32_t exclusiveGroup = 0;
};

} // namespace qel
