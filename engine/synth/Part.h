#pragma once

#include <cstdint>
#include <memory>

#include "engine/synth/BasicSynthElement.h"
#include "foundation/MidiState.h"
#include "foundation/SignalN.h"

namespace qel
{

class Program;

/** The synth-tree node that plays one program on one MIDI channel and input (type "Part").

    It always filters its events: MIDI channel messages of another channel or input than its own
    (-1 = any) are dropped, then notes are transposed, then notes outside its key range and note-ons
    outside its velocity window are dropped. Its zone ("LowKey", "HighKey", "LowVelocity",
    "HighVelocity" and the four fades) also shapes the keygroups' zone gain. It keeps a tracking
    MidiState of the notes and controllers it passes on (the on-screen keyboards post into its
    64-event ring) and holds at most one program.

    Parameters: the twelve synth parameters, BypassInsertFX, "MidiChannel", "MidiInput", the zone
    and "Streaming" (passed to the program).

    Threading: structure and parameters on the message or loading thread; events and rendering on
    the audio thread.
*/
class Part : public BasicSynthElement
{
public:
    struct ParameterIds
    {
        std::uint32_t midiChannel = 0;
        std::uint32_t midiInput = 0;
        std::uint32_t lowKey = 0;
        std::uint32_t highKey = 0;
        std::uint32_t lowVelocity = 0;
        std::uint32_t highVelocity = 0;
        std::uint32_t lowKeyFade = 0;
        std::uint32_t highKeyFade = 0;
        std::uint32_t lowVelocityFade = 0;
        std::uint32_t highVelocityFade = 0;
        std::uint32_t streaming = 0;
    };
    [[nodiscard]] static const ParameterIds& GetPartParameterIds();

    /** Instance name "Part"; channel and input filters (-1 = any); with defaultRoutes the part's
        Gain follows "@MIDI CC 7" and "@MIDI CC 11" and its Pan "@MIDI CC 10". Message thread. */
    Part(int midiChannel, int midiInput, bool defaultRoutes);

    /** The element factory's creator: input 0, channel 0, default routes on. */
    [[nodiscard]] static std::shared_ptr<Element> Create(const String& requestedName);

    ~Part() override;

    /** (part, new program or nullptr) after the program was replaced. */
    SignalN<dummy_mutex, Part*, Program*> ProgramChanged;

    //==============================================================================================
    // Program. Message or loading thread, under the tree lock.

    /** Replaces the program with this one, or removes it for nullptr. */
    void SetProgram(std::shared_ptr<Program> newProgram);
    /** The same for a program that others share: the old one is detached, the new one parented. */
    void SetProgramShared(std::shared_ptr<Program> newProgram) { SetProgram(std::move(newProgram)); }
    [[nodiscard]] Program* GetProgram() const noexcept { return program; }

    //==============================================================================================
    // Parameters. Message thread; the audio thread reads them at its next event.

    [[nodiscard]] int GetMidiChannel() const noexcept { return midiChannel; }
    void SetMidiChannel(int channel) noexcept { midiChannel = channel; }
    [[nodiscard]] int GetMidiInput() const noexcept { return midiInput; }
    void SetMidiInput(int input) noexcept { midiInput = input; }

    [[nodiscard]] int GetLowKey() const noexcept { return lowKey; }
    void SetLowKey(int key) noexcept { lowKey = key; }
    [[nodiscard]] int GetHighKey() const noexcept { return highKey; }
    void SetHighKey(int key) noexcept { highKey = key; }
    [[nodiscard]] int GetLowVelocity() const noexcept { return lowVelocity; }
    void SetLowVelocity(int velocity) noexcept { lowVelocity = velocity; }
    [[nodiscard]] int GetHighVelocity() const noexcept { return highVelocity; }
    void SetHighVelocity(int velocity) noexcept { highVelocity = velocity; }
    [[nodiscard]] int GetLowKeyFade() const noexcept { return lowKeyFade; }
    void SetLowKeyFade(int fade) noexcept { lowKeyFade = fade; }
    [[nodiscard]] int GetHighKeyFade() const noexcept { return highKeyFade; }
    void SetHighKeyFade(int fade) noexcept { highKeyFade = fade; }
    [[nodiscard]] int GetLowVelocityFade() const noexcept { return lowVelocityFade; }
    void SetLowVelocityFade(int fade) noexcept { lowVelocityFade = fade; }
    [[nodiscard]] int GetHighVelocityFade() const noexcept { return highVelocityFade; }
    void SetHighVelocityFade(int fade) noexcept { highVelocityFade = fade; }

    /** Any of the four fades above 0. */
    [[nodiscard]] bool HasFades() const noexcept
    {
        return lowKeyFade > 0 || highKeyFade > 0 || lowVelocityFade > 0 || highVelocityFade > 0;
    }

    [[nodiscard]] bool GetStreaming() const noexcept { return streaming; }
    /** Stores the flag and passes it to the program. */
    void SetStreaming(bool on);

    /** The notes and controllers the part passed on. Audio thread writes; read it there or from
        its signals. */
    [[nodiscard]] MidiState& GetMidiState() noexcept { return midiState; }

    /** Own tuning plus the tuning of the node above. */
    [[nodiscard]] float GetTotalTune() const noexcept override;

    //==============================================================================================
    // Element slots.

    /** As every node, and the MIDI state lets go of its notes and the pedal, as the keyboards of
        a new part show them; its controllers stay, as the engine's do. */
    void Reset() override;
    [[nodiscard]] bool AcceptsEvent(const RenderEvent& event) const noexcept override;
    void HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;
    void Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept override;
    void RenderBlock(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept override;

    /** "@" names: an existing source, else one made by the MIDI event creators; else the parent's. */
    [[nodiscard]] ControlSignalSource* FindModulationSource(const String& name, bool lock) override;

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    /** Reads the element, then a "Program" child (the program is replaced, or removed without one). */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

protected:
    /** A part always filters: the filter flag goes back on after a transposition change. */
    void UpdateEventFiltering() override;

private:
    void BindPartParameters();
    void AddDefaultRoutes();

    MidiState midiState{true};
    Program* program = nullptr; // a synth child
    int midiChannel;
    int midiInput;
    int lowKey = 0;
    int highKey = 127;
    int lowVelocity = 1;
    int highVelocity = 127;
    int lowKeyFade = 0;
    int highKeyFade = 0;
    int lowVelocityFade = 0;
    int highVelocityFade = 0;
    bool streaming = false;
};

} // namespace qel
