#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/element/RenderEvent.h"
#include "engine/synth/KeygroupOscillatorChoice.h"
#include "engine/synth/KeygroupZone.h"
#include "engine/synth/VoiceSource.h"
#include "foundation/AsyncSignal.h"
#include "foundation/SignalN.h"

namespace qel
{

class Bus;
class KeygroupOscillator;
class KeygroupState;
class VoiceContext;
struct DeferredVoiceGain;

/** When a release-trigger or note-on voice of a keygroup starts ("TriggerMode"). */
enum class TriggerMode : int
{
    On = 0,              ///< at note-on
    Off = 1,             ///< at note-off, with the note-on velocity
    OffElapsed = 2,      ///< at note-off, with the note-on velocity and the held time
    OffVelocity = 3,     ///< at note-off, with the release velocity
    OffVelocityElapsed = 4, ///< at note-off, with the release velocity and the held time
};

/** Whether a keygroup's note-ons wait for the host's beat or bar ("TriggerSync"). */
enum class TriggerSync : int
{
    Immediate = 0,
    NextBeat = 1,
    NextBar = 2,
};

/** The leaf of the instrument tree that turns a note into sound (element type "Keygroup").

    A key range and a velocity range, each with a fade at both edges; the rules that decide when a
    voice starts (note-on or release trigger, at once or on the next beat or bar, latched or not)
    and which of its oscillators sounds; and per voice the gain, the insert chain and the pan
    between its oscillators and its layer. The layer keeps it in 128 per-key lists and allocates
    the voices; its children are its oscillators (KeygroupOscillator), modulation sources,
    parameter envelopes, inserts, auxes and bus routers.

    Buses: the voice bus is the mix bus of the synth element and carries one voice at a time;
    with two or more oscillators a second bus of the same layout (the oscillator bus) takes each
    oscillator's output in turn before it is added to the voice bus.

    Threading: structure (oscillators, loading, wiring) on the message or loading thread under
    the tree lock; may allocate. The zone and trigger setters may also run on the audio thread
    (scripts write them at once): they never allocate or block. HandleEvent, the voice operations
    and Process run on the audio thread inside the layer's render; noexcept, no allocation beyond
    the render context's arenas. The voice-count signal is posted to the message thread.
*/
class Keygroup final : public VoiceSource
{
public:
    /** Ids of the fourteen keygroup parameter descriptions, registered once per process. */
    struct ParameterIds
    {
        std::uint32_t lowKey = 0;
        std::uint32_t highKey = 0;
        std::uint32_t lowVelocity = 0;
        std::uint32_t highVelocity = 0;
        std::uint32_t lowKeyFade = 0;
        std::uint32_t highKeyFade = 0;
        std::uint32_t lowVelocityFade = 0;
        std::uint32_t highVelocityFade = 0;
        std::uint32_t fadeCurve = 0;
        std::uint32_t triggerMode = 0;
        std::uint32_t triggerSync = 0;
        std::uint32_t triggerRule = 0;
        std::uint32_t latchTrigger = 0;
        std::uint32_t fxPostGain = 0;
    };

    /** Registers the descriptions (at static initialisation) and answers their ids. Any thread. */
    [[nodiscard]] static const ParameterIds& RegisterParameters();

    /** The 143 names GetModulationSourceNames appends. */
    static constexpr std::size_t numModulationSourceNames = 143;

    /** Zone defaults (all keys, velocities 1..127, no fades, FadeCurve 2), no oscillator, the
        aliases "Oscillators" (empty) and "Selected Oscillators". Message thread, may allocate. */
    explicit Keygroup(const String& instanceName = String());

    /** Kills the keygroup's voices in its layer, then removes the oscillators. */
    ~Keygroup() override;

    //==============================================================================================
    // Signals. Oscillator signals: thread of the change. The voice-count signal is posted to the
    // message thread: (keygroup, voice states alive after the change, true when one was made).

    SignalN<dummy_mutex, Keygroup*, KeygroupOscillator*> oscillatorAdded;
    SignalN<dummy_mutex, Keygroup*, KeygroupOscillator*> oscillatorRemoved;
    AsyncSignal<const Keygroup*, unsigned int, bool> voiceCountChanged;

    //==============================================================================================
    // Zone. Setters: any thread under the tree lock, audio thread included (no allocation, no
    // blocking). The range setters re-enter the keygroup in its layer's per-key lists and shorten
    // fades that no longer fit (announcing each one that changes); fade setters only store.

    [[nodiscard]] int GetLowKey() const noexcept override { return keys.low; }
    [[nodiscard]] int GetHighKey() const noexcept override { return keys.high; }
    [[nodiscard]] int GetLowVelocity() const noexcept override { return velocities.low; }
    [[nodiscard]] int GetHighVelocity() const noexcept override { return velocities.high; }
    void SetLowKey(int key) noexcept;
    void SetHighKey(int key) noexcept;
    void SetLowVelocity(int velocity) noexcept;
    void SetHighVelocity(int velocity) noexcept;

    [[nodiscard]] int GetLowKeyFade() const noexcept { return keys.lowFade; }
    [[nodiscard]] int GetHighKeyFade() const noexcept { return keys.highFade; }
    [[nodiscard]] int GetLowVelocityFade() const noexcept { return velocities.lowFade; }
    [[nodiscard]] int GetHighVelocityFade() const noexcept { return velocities.highFade; }
    void SetLowKeyFade(int fade) noexcept;
    void SetHighKeyFade(int fade) noexcept;
    void SetLowVelocityFade(int fade) noexcept;
    void SetHighVelocityFade(int fade) noexcept;

    /** Any of the four fades above 0 (as of the last fade setter). */
    [[nodiscard]] bool HasFades() const noexcept { return (flags & flagHasFades) != 0; }

    /** 1.0 linear crossfade, 2.0 equal-power crossfade. */
    [[nodiscard]] float GetFadeCurve() const noexcept { return fadeCurve; }
    void SetFadeCurve(float curve) noexcept { fadeCurve = curve; }

    /** The zone crossfade gain of a key and velocity, this keygroup's fades only. Any thread. */
    [[nodiscard]] float ComputeZoneGain(int key, int velocity) const noexcept;

    //==============================================================================================
    // Trigger rules. Setters: any thread, audio thread included. Values outside a setting's range
    // (a script's raw write) are brought to its nearest end: an unknown mode would start release
    // voices that are never released.

    [[nodiscard]] int GetTriggerMode() const noexcept override { return triggerMode; }
    void SetTriggerMode(int mode) noexcept { triggerMode = std::clamp(mode, 0, 4); }
    [[nodiscard]] int GetTriggerSync() const noexcept { return triggerSync; }
    void SetTriggerSync(int sync) noexcept { triggerSync = std::clamp(sync, 0, 2); }
    [[nodiscard]] int GetTriggerRule() const noexcept { return triggerRule; }
    void SetTriggerRule(int rule) noexcept { triggerRule = std::clamp(rule, 0, 3); }

    /** Each note-on toggles its note; switching it off fades out the keygroup's voices at their
        next render (no lock is taken: the voices see a newer latch-release count). */
    [[nodiscard]] bool GetLatchTrigger() const noexcept { return (flags & flagLatchTrigger) != 0; }
    void SetLatchTrigger(bool latch) noexcept;

    /** Gain before the inserts (on) or after them (off). */
    [[nodiscard]] bool GetFXPostGain() const noexcept { return (flags & flagFXPostGain) != 0; }
    void SetFXPostGain(bool postGain) noexcept;

    //==============================================================================================
    // Oscillators. Message or loading thread under the tree lock; may allocate.

    /** Names an unnamed oscillator ("Oscillator", then "Oscillator 2", ...), appends it, makes it a
        child, wires its output, connects the layer's "Portamento" source to its Pitch, and
        announces it. */
    void AddOscillator(std::shared_ptr<KeygroupOscillator> oscillator);

    /** Removes every oscillator from the front, announcing each before it goes. */
    void RemoveAllOscillators();

    /** The keygroup's only oscillator from now on (nullptr: none). */
    void SetOscillator(std::shared_ptr<KeygroupOscillator> oscillator);

    /** The oscillators in the order added. Any thread under the tree lock. */
    [[nodiscard]] const std::vector<KeygroupOscillator*>& GetOscillators() const noexcept { return oscillators; }
    [[nodiscard]] std::size_t GetNumOscillators() const noexcept { return oscillators.size(); }

    /** Sets output 0 again (when prepared and wired) so the buses follow the oscillators' layouts;
        the oscillators call it after their channel layout changed. */
    void UpdateOutputBus();

    /** Re-opens every oscillator's sample after the program's streaming mode changed. */
    void ApplyStreamingMode() override;

    /** "Oscillators" = "{" + each oscillator's name and a comma + "}", empty without oscillator. */
    virtual void UpdateOscillatorsAlias();

    /** The voice bus (the mix bus) and the oscillator bus (only with two or more oscillators). */
    [[nodiscard]] Bus* GetVoiceBus() const noexcept { return GetMixBus(); }
    [[nodiscard]] Bus* GetOscillatorBus() const noexcept { return oscillatorBus.get(); }

    /** The oscillator rotation (TriggerRule 1 to 3); tests seed its generator. */
    [[nodiscard]] KeygroupOscillatorChoice& GetOscillatorChoice() noexcept { return choice; }

    /** Live KeygroupState objects: template and shared state included. Any thread. */
    [[nodiscard]] unsigned int GetVoiceStateCount() const noexcept { return voiceStateCount.load(std::memory_order_relaxed); }

    //==============================================================================================
    // Tree queries.

    /** GetTune plus the layer's total tune, in semitones. */
    [[nodiscard]] float GetTotalTune() const noexcept override;

    /** GetTotalTune, and whether mute or solo silences the keygroup (IsMuted or not
        IsAudibleUnderSolo), as the render path asks them: worked out again only after the tree
        counted a change (GetTreeSerial). Render thread of the keygroup's layer only. */
    [[nodiscard]] float GetRenderTune() const noexcept { return GetTreeAnswers().tune; }
    [[nodiscard]] bool IsSilencedInTree() const noexcept { return GetTreeAnswers().silenced; }

    /** "@MIDI CC 0".."@MIDI CC 127" and the fifteen voice and performance sources; the parent is
        not asked. */
    void GetModulationSourceNames(std::vector<String>& names) override;

    //==============================================================================================
    // Voices and events. Audio thread, inside the layer's render.

    [[nodiscard]] bool CanStartVoice(RenderContext& context, const RenderEvent& event) noexcept override;
    void OnVoiceStart(RenderContext& context, const RenderEvent& event) noexcept override;
    void OnVoiceLegato(RenderContext& context, const RenderEvent& event) noexcept override;
    void OnVoiceRelease(RenderContext& context, const RenderEvent& event) noexcept override;

    using VoiceSource::HandleEvent;

    /** Note-ons, note-offs (release triggers, latch, sync), loop-player and transport events, and
        parameter events. */
    void HandleEvent(RenderContext& context, const RenderEvent& event) noexcept override;

    /** 257: the voice's gain fade. 267-269 addressed to the voice: Gain, Pan, an oscillator's
        Pitch or another parameter takes the value as the voice's modulation target. */
    void ApplyVoiceEvent(RenderContext& context, const RenderEvent& event) noexcept override;

    /** Voice start: zone gain, trigger mode, envelopes, inserts and routers, oscillator choice,
        per-note gain, pan and tune; a release-trigger voice is released at once. */
    void StartVoice(RenderContext& context, const RenderEvent& triggerEvent) noexcept override;
    void RetriggerVoice(RenderContext& context, const RenderEvent& event) noexcept override;
    void ReleaseVoice(RenderContext& context, const RenderEvent& event) noexcept override;

    /** One call of one voice (a sub-block, or several where the voice's elements allow):
        oscillators, voice-end tests, gain and inserts, kill fade, mute fades, bus sends and the
        mix into output 0 at the context's sub-block offset. */
    void Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept override;

    /** The voice bus into output 0 with the voice's Pan and unity gain. */
    void MixToOutput(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept override;

    /** A voice of one oscillator, no sends, fades or pending mute change, and either no inserts or
        inserts of any call split after an oscillator that tells where its sound ended, renders
        later calls as long as its elements allow; anything else one sub-block at a time. */
    [[nodiscard]] std::uint32_t GetExactVoiceCallFrames(RenderContext& context,
                                                        const ProcessingElementState& state) const noexcept override;
    [[nodiscard]] bool RendersLongVoiceCalls() const noexcept override { return true; }

    /** Render's steps with this keygroup's DoProcess and call length called directly. */
    void RenderVoice(RenderContext& context, std::uint32_t numFrames) noexcept override;

    //==============================================================================================
    // Wiring and lifecycle. Message thread under the tree lock; may allocate.

    /** For index 0: the synth element's wiring, then a voice bus of the widest oscillator layout
        and, with two or more oscillators, the oscillator bus; the oscillators and inserts are
        wired to them. */
    void SetOutputBus(std::uint32_t index, Bus* bus) override;

    /** The synth element's preparation, then every oscillator. */
    void OnPrepare(std::uint16_t blockSize, float sampleRate) override;

    //==============================================================================================
    // XML. Message or loading thread, may allocate.

    /** The synth element's XML, then the saveable oscillators under "Oscillators" (flat layout:
        the first oscillator's Pitch routes and the oscillator itself directly inside). */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** Current layout: the synth element's part, then the oscillators of "Oscillators" (or
        "Oscillator"), then a velocity window kept by an older layer. Legacy layout: the child named
        "Oscillator" and the Pitch routes moved onto it. False when anything failed to load. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** The synth element's attributes; for unversioned files also "ReleaseTrigger" (TriggerMode)
        and "Bus" (OutputName, "Tridex2" becoming "Tridex3"), with FXPostGain off. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

private:
    /** The synth element's DoProcess, with Process called directly: one virtual step less per
        voice call. */
    void DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept override
    {
        state.subBlockPosition = 0;
        Keygroup::Process(context, numFrames, static_cast<BasicSynthElementState&>(state));
    }

    friend class KeygroupState;

    static constexpr std::uint8_t flagHasFades = 0x01;
    static constexpr std::uint8_t flagFXPostGain = 0x02;
    static constexpr std::uint8_t flagLatchTrigger = 0x04;

    void BindKeygroupParameters();
    void SetKeyRange(int low, int high) noexcept;
    void SetVelocityRange(int low, int high) noexcept;
    void AnnounceFadeClamp(const KeygroupFadeClamp& clamp, std::uint32_t lowId, std::uint32_t highId) noexcept;
    void UpdateHasFades() noexcept;
    [[nodiscard]] float GetFadeExponent() const noexcept;
    void SetFlag(std::uint8_t mask, bool on) noexcept
    {
        flags = static_cast<std::uint8_t>(on ? (flags | mask) : (flags & ~mask));
    }

    // Voice-state counting (KeygroupState).
    void OnVoiceStateCreated(bool voiceCopy) noexcept;
    void OnVoiceStateDestroyed() noexcept;

    // Events.
    void HandleNoteOn(RenderContext& context, const RenderEvent& event) noexcept;
    void HandleRelease(RenderContext& context, const RenderEvent& noteOff) noexcept;
    void StartOrQueue(RenderContext& context, const RenderEvent& noteOn) noexcept;
    void HandleLoopPlayers(RenderContext& context, EventType type) noexcept;

    // Voices.
    [[nodiscard]] KeygroupState* FindVoiceState(RenderContext& context) const noexcept;
    [[nodiscard]] float ComputeVoiceZoneGain(const RenderEvent& event) const noexcept;
    void ChooseOscillators(RenderContext& context, const RenderEvent& event, KeygroupState& state) noexcept;
    void ApplyPerNoteValues(RenderContext& context, const RenderEvent& event, KeygroupState& state) noexcept;
    template <typename Action>
    void ForVoiceOscillators(const KeygroupState* state, Action&& action) const noexcept;
    [[nodiscard]] bool ReleasesGainEnvelope() const noexcept;
    [[nodiscard]] bool QualifiesForQuickRelease() const noexcept;
    void EndCurrentVoice(RenderContext& context) noexcept;
    void FadeOutCurrentVoice(RenderContext& context) noexcept;

    // Rendering.
    /** Process, told whether the state is already known to be this keygroup's own state in the
        current voice (RenderVoice found it in its slot), so the voice's table is not asked again. */
    void ProcessVoice(RenderContext& context, std::uint32_t numFrames, KeygroupState& state,
                      bool stateIsVoiceOwn) noexcept;
    void RenderOscillators(RenderContext& context, std::uint32_t numFrames, const KeygroupState& state,
                           DeferredVoiceGain& oscillatorGain) noexcept;
    /** True when the voice takes the plain path this call: its plan (state.plan) holds, worked out
        again first when a count it was made under has moved. */
    [[nodiscard]] bool HoldsPlainVoicePlan(const VoiceContext& voice, KeygroupState& state) const noexcept;
    [[nodiscard]] bool ResolveVoicePlan(const VoiceContext& voice, KeygroupState& state) const noexcept;
    /** One oscillator for the voice, no oscillator bus, no live inserts, no sends: the structure
        of a voice that may take the plain path or long calls. */
    [[nodiscard]] bool HasOneOscillatorPath(const KeygroupState& state) const noexcept;
    /** HasOneOscillatorPath, or one oscillator that reports where its sound ended
        (ReportsFinishedCallFrames) into inserts that rendered this call and all render any call
        split: the structure of a voice that may take long calls. */
    [[nodiscard]] bool HasLongCallPath(const KeygroupState& state) const noexcept;
    /** The frames of this call that calls of one sub-block each would have rendered before the
        voice ended: up to the sub-block in which the one oscillator's sound ended, when it tells;
        numFrames otherwise. For a voice that ended in this call. */
    [[nodiscard]] std::uint32_t GetVoiceEndFrames(const VoiceContext& voice, const KeygroupState& state,
                                                  std::uint32_t numFrames) const noexcept;
    /** One oscillator for the voice rendered into the oscillator bus (a layout other than the
        voice bus's, or one chosen of several) and mixed from there into the voice bus, no live
        inserts, no sends: the mix adds the oscillator's frames one by one with constant factors,
        so such a voice may take long calls as the plain one does. */
    [[nodiscard]] bool HasOneBusOscillatorPath(const KeygroupState& state) const noexcept;
    void TestVoiceEnd(RenderContext& context, const KeygroupState& state) noexcept;
    /** TestVoiceEnd for a voice that holds its plain plan. */
    void TestPlainVoiceEnd(RenderContext& context, KeygroupState& state) noexcept;
    /** The end tests' verdict: the voice ends when the gain's source finished, its sounds ended
        (soundsEnded) or its fade ends it; it fades out when an oscillator's own release ended
        with nothing decaying by itself to wait for. */
    void EndOrReleaseVoice(RenderContext& context, VoiceContext& voice, const KeygroupState& state, bool gainEnded,
                           bool soundsEnded, bool ownReleaseEnded) noexcept;
    /** Whether the Gain holder's source has finished (HasFinishedSource; false without a holder). */
    [[nodiscard]] bool HasGainEnded(RenderContext& context) noexcept;
    /** HasGainEnded and GetMixSettings for a voice that holds its plain plan: answered from the
        state's RestingMix while the keygroup's holders rest under its count, and recorded there
        when they rest and the answer may be (a held gain's answer, constant gain and pan). */
    [[nodiscard]] bool HasPlainGainEnded(RenderContext& context, KeygroupState& state) noexcept;
    [[nodiscard]] BusMixer GetPlainMixSettings(RenderContext& context, KeygroupState& state) const noexcept;
    void ApplyVoiceGain(RenderContext& context, Bus& voiceBus, KeygroupState& state, std::uint32_t numFrames,
                        const BusMixer& settings) noexcept;
    /** MixToOutput with the mix settings of this sub-block, read once by the caller. */
    void MixVoiceToOutput(RenderContext& context, std::uint32_t numFrames, BusMixer mixer) noexcept;
    void ApplyKillFade(RenderContext& context, Bus& voiceBus, std::uint32_t numFrames) noexcept;
    /** The output's channels at the voice's frame within the layer's block (a table in the block
        arena), or nullptr when the voice's frames do not fit or the arena is dry. */
    [[nodiscard]] static float* const* GetOutputFrames(RenderContext& context, Bus& output,
                                                       std::uint32_t numFrames) noexcept;
    /** The oscillator's constant gain, the voice's gain and the mix into the output in one pass
        over the voice bus, where that computes what the separate steps would; then the sends and
        the meter. False (nothing done) otherwise. mixSettings() gives this sub-block's BusMixer.
        afterInserts: the inserts have rendered (the gain follows them), so they do not stand in
        the way. */
    template <typename MixSettings>
    bool MixInOnePass(RenderContext& context, std::uint32_t numFrames, KeygroupState& state,
                      const DeferredVoiceGain& oscillatorGain, const MixSettings& mixSettings, bool plain,
                      bool afterInserts = false) noexcept;
    [[nodiscard]] ChannelSetType GetWidestOscillatorLayout(ChannelSetType fallback) const noexcept;

    // XML.
    bool LoadOscillators(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version);
    bool LoadLegacyOscillator(const tinyxml2::XMLElement& xml, ElementLoadContext& context);

    // The tree's answers for the render path, with the tree count they were worked out under.
    struct TreeAnswers
    {
        std::uint32_t serial = 0; // never a count: the count starts at 1
        bool silenced = false;
        float tune = 0.0f;
    };
    [[nodiscard]] const TreeAnswers& GetTreeAnswers() const noexcept
    {
        // The count is read before the tree: a change counted meanwhile is worked in next time.
        const std::uint32_t serial = GetTreeSerial();
        if (treeAnswers.serial != serial)
            RefreshTreeAnswers(serial);
        return treeAnswers;
    }
    void RefreshTreeAnswers(std::uint32_t serial) const noexcept;

    // What each voice call reads, side by side (see ProcessingElement's members).
    std::vector<KeygroupOscillator*> oscillators; // children, in the order added
    // The lines of the last plain voice's oscillator to ask for at a call's start (render thread;
    // written when a plan is worked out).
    mutable std::array<const void*, 4> oscillatorLines {}; // KeygroupOscillator::maxVoiceCallLines
    mutable std::uint32_t oscillatorLineCount = 0;
    std::unique_ptr<Bus> oscillatorBus;           // only with two or more oscillators
    // Raised by SetLatchTrigger(false) on any thread; voices compare it at their next render.
    std::atomic<std::uint32_t> latchReleaseSerial { 0 };
    std::uint8_t flags = 0;
    mutable TreeAnswers treeAnswers; // render thread only

    KeygroupZoneRange keys { 0, 127, 0, 0 };
    KeygroupZoneRange velocities { 1, 127, 0, 0 };
    float fadeCurve = 2.0f;
    int triggerMode = 0;
    int triggerRule = 0;
    int triggerSync = 0;
    KeygroupOscillatorChoice choice;

    std::atomic<unsigned int> voiceStateCount { 0 };
};

} // namespace qel
