#include "engine/element/MidiStateEvents.h"

#include "engine/element/RenderContext.h"
#include "foundation/MidiState.h"

namespace qel
{

void ProcessMidiStateEvent(MidiState& state, const RenderContext& context, const RenderEvent& event) noexcept
{
    const auto time = static_cast<std::int64_t>(context.GetSamplePosition() + event.time);

    if (event.type == EventType::VoiceGain)
    {
        const auto command = VoiceGainCommand::Read(event);
        if (command.release && command.note.has_value())
        {
            state.ProcessMessage(time, 128, *command.note, command.velocity.value_or(0));
            return;
        }
    }
    state.ProcessMessage(time, static_cast<std::int32_t>(event.type), event.data1, event.data2);
}

void ProcessMidiStateEvents(MidiState& state, const RenderContext& context,
                            std::span<const RenderEvent> events) noexcept
{
    for (const auto& event : events)
        ProcessMidiStateEvent(state, context, event);
}

} // namespace qel
