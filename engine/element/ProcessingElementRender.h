#pragma once

// The element's render steps on a state already chosen, with its DoProcess and
// GetExactVoiceCallFrames as parameters: a subclass that knows its state in the voice (and its own
// type) renders through them without the lookup and the virtual steps. For the element's and its
// subclasses' sources only, not a public header.

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/ProcessingElement.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "plugin/bus/MonitoringHelper.h"

namespace qel
{

namespace processing_render
{
// The meter to feed this block, or nullptr. A reference never set is no meter, told from the
// element's own flags; a held meter keeps its weak reference alive, so an expired reference means
// no meter either, told without promoting it (every voice call asks).
[[gnu::always_inline]] inline MonitoringHelper* MeterToFeed(bool everSet, AudioThreadMeterHold& hold,
                                                            const std::weak_ptr<MonitoringHelper>& meter) noexcept
{
    return ! everSet || meter.expired() ? nullptr : hold.Get([&meter] { return meter.lock(); });
}

inline std::uint32_t LastSubBlock(std::uint32_t numFrames) noexcept
{
    return numFrames == 0 ? 0
                          : (numFrames + ProcessingElement::subBlockFrames - 1) / ProcessingElement::subBlockFrames - 1;
}
} // namespace processing_render

template <typename Process, typename ExactFrames>
void ProcessingElement::RenderStateWith(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state,
                                        Process&& process, ExactFrames&& exactFrames) noexcept
{
    using processing_render::MeterToFeed;

    VoiceContext* const voice = context.GetVoiceContext();
    BeginRender(context, numFrames, state);

    // Most voice calls: no meter, no source of the element's own and a state that plays leave
    // only the element's own work and the next call's length (the steps below, without their
    // meter and source checks).
    if (RendersWithoutFraming() && ! state.IsBypassed())
    {
        process(context, numFrames, state);
        if (voice != nullptr)
            voice->LimitNextCall(state.IsBypassed() ? subBlockFrames : exactFrames(context, state));
        return;
    }

    if (MonitoringHelper* const meter = MeterToFeed((meterSlots & inputMeterSlot) != 0, inputMeterHold, inputMeter))
    {
        CaptureOutputs(*meter, numFrames);
        inputMeterHold.Done();
    }

    for (ControlSignalSource* source : sources)
    {
        if (ElementState* sourceTemplate = source->GetTemplateState())
            source->ApplyPendingParameters(*sourceTemplate);
        if (! source->IsPerVoice())
            source->RenderSignal(context, numFrames, source->GetSharedProcessingState());
    }

    if (! state.IsBypassed() || RunsWhenInactive())
    {
        process(context, numFrames, state);
        if (voice != nullptr)
            voice->LimitNextCall(state.IsBypassed() ? subBlockFrames : exactFrames(context, state));
    }
    else
    {
        if (voice != nullptr)
            voice->LimitNextCall(subBlockFrames);
        // Bypassed: hold the modulated parameters at the block's final values.
        if (! state.HasConstantParameters())
        {
            state.SetConstantParameters(true);
            UpdateControlSignals(context, state, processing_render::LastSubBlock(numFrames), numFrames);
        }
        if (MetersItself())
            if (MonitoringHelper* const meter =
                    MeterToFeed((meterSlots & outputMeterSlot) != 0, outputMeterHold, outputMeter))
            {
                meter->Capture(0, numFrames, nullptr, true);
                outputMeterHold.Done();
            }
    }

    if (! MetersItself())
        if (MonitoringHelper* const meter =
                MeterToFeed((meterSlots & outputMeterSlot) != 0, outputMeterHold, outputMeter))
        {
            CaptureOutputs(*meter, numFrames);
            outputMeterHold.Done();
        }
}

template <typename Process, typename ExactFrames>
void ProcessingElement::RenderFoundStateWith(RenderContext& context, std::uint32_t numFrames, ElementState* found,
                                             Process&& process, ExactFrames&& exactFrames) noexcept
{
    if (found == nullptr)
    {
        if (VoiceContext* const voice = context.GetVoiceContext())
            voice->LimitNextCall(subBlockFrames);
        return;
    }
    RenderStateWith(context, numFrames, static_cast<ProcessingElementState&>(*found), std::forward<Process>(process),
                    std::forward<ExactFrames>(exactFrames));
}

} // namespace qel
