#pragma once

#include <memory>
#include <vector>

#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/HandleExclusiveGroupInterface.h"
#include "foundation/SignalN.h"

namespace qel
{

class AuxEffect;
class Part;
class PartsGroup;

/** The top of the instrument tree (type "Synth", instance name "qel"): its parts and parts groups
    in order ("Children" in its XML), aux returns for the parts' sends, and the exclusive-group
    table in which the parts' groups choke each other.

    Parameters: Gain, Pan, DisplayName, OutputName, BypassInsertFX.

    Threading: structure and XML on the message or loading thread under the tree lock (may
    allocate); events and rendering on the audio thread.
*/
class Synth : public BasicSynthElement, public HandleExclusiveGroupInterface
{
public:
    /** Message thread, may allocate. */
    Synth();
    ~Synth() override;

    /** (synth, part) after a part was added. */
    SignalN<dummy_mutex, Synth*, Part*> PartAdded;

    /** Appends a part to the parts and synth children, then PartAdded. */
    void AddPart(std::shared_ptr<Part> part);

    /** Appends a parts group to the synth children. */
    void AddPartsGroup(std::shared_ptr<PartsGroup> group);

    /** Takes a part or group out of the children and the tree. */
    void RemoveChild(BasicSynthElement& child);

    /** The parts and groups in order. */
    [[nodiscard]] const std::vector<BasicSynthElement*>& GetChildren() const noexcept { return children; }

    /** Adds an aux return; an unnamed one is named "Aux" followed by the first free number from 0. */
    void AddAuxEffect(std::shared_ptr<AuxEffect> aux);

    /** Its own tuning: nothing is above the synth. */
    [[nodiscard]] float GetTotalTune() const noexcept override { return GetTune(); }

    /** "@" names: an existing source, else one made by the MIDI event creators. */
    [[nodiscard]] ControlSignalSource* FindModulationSource(const String& name, bool lock) override;

    /** The element with a "Children" section holding the parts and groups in order. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    /** Removes the parts and groups, reads the element, then "Children" (types by tag name). */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

private:
    std::vector<BasicSynthElement*> children; // synth children, in order
};

} // namespace qel
