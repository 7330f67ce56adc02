/*
 * Carries an event processor through one block: ProcessEvents brings the shared state up to date,
 * stops there if bypass applies, and otherwise passes the list to the ProcessEventBlock override.
 * The bypass flag lives in the state, and SetBypass tells the processor about a change through the
 * SetTransportChanged hook. Both hooks do nothing here, so a plain processor leaves the events as
 * they are.
 */
#include "engine/element/EventProcessor.h"

#include <memory>

#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

EventProcessor::EventProcessor(const String& typeName, const String& instanceName)
    : Element(typeName, instanceName), displayType(typeName)
{
    // Both states must be of this class, because ProcessEvents downcasts whichever one it gets
    // without a check.
    SetStates(std::make_unique<EventProcessorState>(*this), std::make_unique<EventProcessorState>(*this));

    const ElementParameterIds& ids = ElementParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.bypass), *this, &EventProcessor::SetBypass,
                                      &EventProcessor::GetBypass));
    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.displayType), *this, nullptr,
                                        &EventProcessor::GetDisplayType));

    AddParameters("EventProcessor", {}, std::move(bools), {}, std::move(strings));
}

void EventProcessor::SetBypass(EventProcessorState& state, bool bypass) noexcept
{
    if (state.bypass == bypass)
        return;

    // Stored before the hook runs, so an override already reads the new value.
    state.bypass = bypass;
    SetTransportChanged(state);
}

void EventProcessor::ProcessEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    const ScopedArenaPosition scratch(context.GetBusBufferArena());

    ElementState* base = GetStateFor(context);
    if (base == nullptr)
        return;
    auto& state = static_cast<EventProcessorState&>(*base);

    // Comes before the bypass test so that a pending bypass change counts in this block.
    BeginRender(context, numFrames, state);

    if (state.bypass && ! RunsWhenBypassed())
        return;

    // Processors run once per block: they see the values of the block's last sub-block.
    if (! state.HasConstantParameters())
    {
        state.SetConstantParameters(true);
        // Rounds up to whole sub-blocks: 100 frames give 131 / 32 = 4, so index 3. Zero frames
        // need their own case, as 0 - 1 would wrap.
        const std::uint32_t lastSubBlock = numFrames == 0 ? 0 : (numFrames + 31) / 32 - 1;
        UpdateControlSignals(context, state, lastSubBlock, numFrames);
    }

    ProcessEventBlock(context, events, numFrames);
}

void EventProcessor::ProcessEventBlock(RenderContext&, EventBuffer&, std::uint32_t) noexcept
{
}

void EventProcessor::SetTransportChanged(EventProcessorState&) noexcept
{
}

} // namespace qel
