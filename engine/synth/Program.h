#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/synth/BasicSynthElement.h"
#include "foundation/RecursiveSpinLock.h"
#include "foundation/SignalN.h"

namespace qel
{

class Layer;
class Part;

/** The synth-tree node that holds the layers of one instrument (type "Program").

    Parameters: Gain, Pan, DisplayName, OutputName, TransposeOctaves, TransposeSemiTones,
    BypassInsertFX, and its own "Streaming" (bool, off: samples from memory), "Polyphony" (int
    1..1024, default 256: every layer's voice limit), "LoopProgram" (bool, kept and saved for the
    importers that set it), "ProgramPath" (String: the file the program was loaded from, base of
    its relative sample and script paths) and "MemorySize" (read-only, MB of the whole program).

    The program's own recursive spin lock (GetLock) guards its layer list and the Lua states of
    the script processors on its event path (their script lock): structural changes, script saves,
    loads and set-ups take it blocking; the audio thread only tries it, renders nothing for the
    block while another thread holds it, and its script processors then sit the block out.

    Threading: structure, parameters and XML on the message or loading thread (may allocate);
    rendering on the audio thread.
*/
class Program : public BasicSynthElement
{
public:
    struct ParameterIds
    {
        std::uint32_t streaming = 0;
        std::uint32_t polyphony = 0;
        std::uint32_t loopProgram = 0;
        std::uint32_t programPath = 0;
        std::uint32_t memorySize = 0;
    };
    [[nodiscard]] static const ParameterIds& GetProgramParameterIds();

    static constexpr int defaultPolyphony = 256;

    /** Type and instance name "Program". Message thread, may allocate. */
    Program();
    ~Program() override;

    /** (program, layer) after a layer was added / before a removed layer leaves the tree. */
    SignalN<dummy_mutex, Program*, Layer*> LayerAdded;
    SignalN<dummy_mutex, Program*, Layer*> LayerRemoved;

    /** The program's own lock. Any thread. */
    [[nodiscard]] RecursiveSpinLock& GetLock() const override { return programLock; }

    //==============================================================================================
    // Layers. Message or loading thread; takes the program's lock; may allocate.

    /** Adds a layer (named "Layer " followed by the first free number from 1 when unnamed) as a
        synth child; it takes the program's streaming mode and polyphony; then LayerAdded. */
    void AddLayer(std::shared_ptr<Layer> layer);

    /** Takes the layer out of the list, emits LayerRemoved and removes it from the tree. The other
        layers keep their names; their indices follow the list. Nothing for a stranger. */
    void RemoveLayer(Layer& layer);

    /** Every layer out of the list and the tree, with LayerRemoved when signal is set. */
    void RemoveAllLayers(bool signal);

    [[nodiscard]] const std::vector<Layer*>& GetLayers() const noexcept { return layers; }

    /** The part holding the program, or nullptr. */
    [[nodiscard]] Part* GetPart() const noexcept { return part; }

    //==============================================================================================
    // Parameters. Message thread.

    [[nodiscard]] bool GetStreaming() const noexcept { return streaming; }

    /** Stores the flag; when it changes, every layer stops its voices and passes the mode to its
        keygroups, which re-open their samples (false: from memory). */
    void SetStreaming(bool on);

    [[nodiscard]] int GetPolyphony() const noexcept { return polyphony; }
    /** Stores the count and gives it to every layer (Layer::SetVoiceLimit). */
    void SetPolyphony(int voices);

    [[nodiscard]] bool GetLoopProgram() const noexcept { return loopProgram; }
    void SetLoopProgram(bool on) noexcept { loopProgram = on; }

    [[nodiscard]] const String& GetProgramPath() const noexcept { return programPath; }
    void SetProgramPath(const String& path) { programPath = path; }

    [[nodiscard]] float GetMemorySize() const { return GetTotalMemoryUsageMB(); }

    /** Own tuning plus the part's. */
    [[nodiscard]] float GetTotalTune() const noexcept override;

    //==============================================================================================
    // Element slots.

    /** "@OrganPan", "@Unison", "@UnipolarUnison", "@Random", "@UnipolarRandom" (per-note
        creators), "@VoiceParam..." (voice-parameter creators), any other "@" name (MIDI event
        creators); an existing source of the program first; the part's answer last. */
    [[nodiscard]] ControlSignalSource* FindModulationSource(const String& name, bool lock) override;
    void GetModulationSourceNames(std::vector<String>& names) override;

    void SetParent(Element* newParent) override;

    /** Tries the program's lock; renders nothing for the block while another thread holds it. */
    void Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept override;

    /** The element with its own data, then each layer inside it. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** Removes every layer (with signals), reads the element, then its "Layer" children. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

protected:
    /** For units built on a program (metronome, sample playback), with their own names. */
    Program(const String& typeName, const String& instanceName);

    bool DropVoiceStatesOf(const Element& element, VoiceStateOwner owner) override;

private:
    void BindProgramParameters();

    mutable RecursiveSpinLock programLock;
    std::vector<Layer*> layers; // synth children, in order
    Part* part = nullptr;
    String programPath;
    int polyphony = defaultPolyphony;
    bool streaming = false;
    bool loopProgram = false;
};

} // namespace qel
