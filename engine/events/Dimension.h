#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/element/EventProcessor.h"
#include "engine/events/DimensionNode.h"

namespace qel
{

/** Layer rules: an event processor of a program, part or synth that decides, event by event,
    which of its layers may start notes, by a tree of nodes (controller zones, key switches,
    pitch-bend zones, note speed and duration, round robin, random choice, legato intervals).
    It switches layers with layer-enable events (256) put into the block's event list.

    A layer change made by an event goes into the list just before that event, so a note that
    makes a round-robin or random choice sounds on the layers it chose (see docs/layer-rules.md).

    The Dimension is the root node of its own tree. Building, loading and resolving run under the
    tree lock off the audio thread; ProcessEventBlock on the audio thread allocates only from the
    block arena.
*/
class Dimension : public EventProcessor, public DimensionNode
{
public:
    explicit Dimension(const String& instanceName = String());
    ~Dimension() override;

    [[nodiscard]] Element* GetOwner() const override { return GetParent(); }

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;
    void ResolveReferences() override;
    void ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;
    /** Forgets the notes held (see EventProcessor); the layers chosen stay chosen. */
    void Reset() override;

    /** With a key-switch root, the key of each child that has a zone, in child order; nothing
        under any other controller. */
    [[nodiscard]] std::optional<std::vector<int>> GetKeySwitchKeys() const override;

    /** Layer-enable events of the last reset, not yet handed to a block. */
    [[nodiscard]] const std::vector<RenderEvent>& GetPendingEvents() const noexcept { return pending; }

private:
    bool RouteLegato(RenderContext& context, const RenderEvent& event, EventBuffer& out) noexcept;
    void Bracket(const RenderEvent& note, int level, const RenderEvent& routed, EventBuffer& out) noexcept;
    [[nodiscard]] bool HasLevel(int level) const noexcept;

    std::vector<RenderEvent> pending; // heap; filled off the audio thread, emptied by the next block
    // No key switch yet: far enough back that the first one replaces the reset selection.
    std::int64_t lastKeySwitch = std::numeric_limits<std::int64_t>::min() / 2;
};

} // namespace qel
