#pragma once

#include <memory>
#include <vector>

#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/HandleExclusiveGroupInterface.h"

namespace qel
{

class Part;

/** A group of parts mixed together (type "PartsGroup"): an ordered list of parts saved under
    "Parts", Gain, Pan, Mute, Solo, DisplayName, OutputName and BypassInsertFX, and the
    exclusive-group table of its parts. Mute and solo silence its sends as for a part.

    Threading: structure and XML on the message or loading thread under the tree lock; rendering
    on the audio thread.
*/
class PartsGroup : public BasicSynthElement, public HandleExclusiveGroupInterface
{
public:
    /** Type and instance name "PartsGroup". Message thread, may allocate. */
    PartsGroup();
    ~PartsGroup() override;

    /** Appends a part to the parts and the synth children. */
    void AddPart(std::shared_ptr<Part> part);

    /** Takes a part out of the list and the tree; nothing for a stranger. */
    void RemovePart(Part& part);

    [[nodiscard]] const std::vector<Part*>& GetParts() const noexcept { return parts; }

    /** Own tuning plus the tuning of the node above. */
    [[nodiscard]] float GetTotalTune() const noexcept override;

    [[nodiscard]] ControlSignalSource* FindModulationSource(const String& name, bool lock) override;

    void Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept override;
    void RenderBlock(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept override;

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

private:
    std::vector<Part*> parts; // synth children, in order
};

} // namespace qel
