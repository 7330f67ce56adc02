#include "engine/element/BasicProcessingElement.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>

#include "foundation/VectorOps.h"
#include "plugin/bus/Bus.h"

namespace qel
{

namespace
{

// The channel pointer table of one call lives on the stack; layouts have at most 20 channels.
constexpr std::uint32_t maxChannels = 32;

} // namespace

BasicProcessingElement::BasicProcessingElement(const String& typeName, const String& instanceName)
    : ProcessingElement(typeName, instanceName)
{
}

void BasicProcessingElement::InitOutputBus(std::uint32_t index, Bus* bus)
{
    ProcessingElement::InitOutputBus(index, bus);

    outputBus = bus;
    if (bus == nullptr)
    {
        channelCount = 0;
        layoutType = 0;
        return;
    }

    const ChannelSetType layout = bus->GetLayout();
    channelCount = qel::GetChannelCount(layout);
    layoutType = static_cast<std::uint32_t>(layout);
}

void BasicProcessingElement::ResetTail() noexcept
{
    tailRecompute.store(true, std::memory_order_relaxed);
}

void BasicProcessingElement::SetBusOnly()
{
    busOnly = true;
    ProcessingElement::SetPerVoice(false);
}

void BasicProcessingElement::SetPerVoice(bool perVoice)
{
    if (busOnly && perVoice)
    {
        // Its voice copies would hold no processing of their own and pass their audio unchanged.
        ReportErrorMessage("Bus Effect", String("%1 processes the whole bus and cannot run per voice: it stays shared "
                                                "by the voices")
                                             .Arg(GetDisplayType()));
        return;
    }
    const bool changed = perVoice != IsPerVoice();
    ProcessingElement::SetPerVoice(perVoice);
    if (changed && IsPrepared())
        OnVoiceCopiesChanged();
}

void BasicProcessingElement::SetParent(Element* newParent)
{
    ProcessingElement::SetParent(newParent);
    // A parent's destruction leaves nothing to reserve for.
    if (newParent != nullptr && IsPrepared() && IsPerVoice())
        OnVoiceCopiesChanged();
}

std::uint32_t BasicProcessingElement::GetVoiceCopyCount(std::size_t bytesPerCopy) const
{
    if (! IsPerVoice())
        return 0;
    if (GetParent() == nullptr)
        return standaloneVoiceCopies;

    // Voices render the keygroups' elements only; above the keygroup its layer and program say
    // how many may play at once.
    std::uint32_t voices = 0;
    bool inKeygroup = false;
    for (const Element* ancestor = GetParent(); ancestor != nullptr && voices == 0; ancestor = ancestor->GetParent())
    {
        if (ancestor->GetTypeName() == "Keygroup")
            inKeygroup = true;
        if (! inKeygroup)
            continue;
        if (const std::uint32_t id = ancestor->GetParameterIdByName("CustomPolyphony"); id != 0)
            voices = static_cast<std::uint32_t>(std::max(ancestor->GetIntParameter(id), 0));
        if (voices == 0)
            if (const std::uint32_t id = ancestor->GetParameterIdByName("Polyphony"); id != 0)
                voices = static_cast<std::uint32_t>(std::max(ancestor->GetIntParameter(id), 1));
    }
    if (! inKeygroup)
        return 0;
    if (voices == 0)
        voices = keygroupVoiceCopies;
    const std::size_t fits = bytesPerCopy == 0 ? voices : voiceCopyBudgetBytes / bytesPerCopy;
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(fits, 1, voices));
}

std::int32_t BasicProcessingElement::GetSignedTailSamples() const noexcept
{
    const std::uint32_t tail = GetTailSamples();
    if (tail > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return -1;
    return static_cast<std::int32_t>(tail);
}

void BasicProcessingElement::DoInit()
{
    ProcessingElement::DoInit();
    ResetTail();
}

void BasicProcessingElement::ProcessIdle(RenderContext&, ProcessingElementState&, std::uint32_t) noexcept
{
}

std::uint32_t BasicProcessingElement::GetExactVoiceCallFrames(RenderContext&,
                                                              const ProcessingElementState&) const noexcept
{
    return RendersAnyCallSplit() && silentSamples == 0 ? anyCallFrames : subBlockFrames;
}

//==================================================================================================
// Per block

BasicProcessingElement::BlockMode BasicProcessingElement::ApplySilenceRule(bool inputSilent,
                                                                           std::uint32_t numFrames) noexcept
{
    if (! inputSilent)
    {
        silentSamples = 0;
        idle = false;
        return BlockMode::sounding;
    }

    // The tail is asked for after an init or ResetTail, and once at the start of each silent
    // stretch; within the stretch the cached answer holds.
    std::int32_t tail = cachedTail;
    if (tailRecompute.exchange(false, std::memory_order_relaxed) || silentSamples == 0)
    {
        tail = GetSignedTailSamples();
        cachedTail = tail;
    }

    const std::uint64_t silentBefore = silentSamples;
    silentSamples += numFrames;

    if (tail < 0)
    {
        idle = false;
        return BlockMode::sounding;
    }

    if (idle)
        return BlockMode::idle;

    if (silentBefore >= static_cast<std::uint64_t>(tail))
    {
        idle = true;
        return BlockMode::idle;
    }

    return BlockMode::sounding;
}

void BasicProcessingElement::DoProcess(RenderContext& context, std::uint32_t numFrames,
                                       ProcessingElementState& state) noexcept
{
    // An effect is rendered only once its output bus is set.
    assert(outputBus != nullptr);
    if (outputBus == nullptr)
        return;

    const bool silent = outputBus->IsSilent();
    std::uint8_t inputSilent = silent ? 1 : 0;

    if (ApplySilenceRule(silent, numFrames) == BlockMode::sounding)
    {
        RenderSounding(context, numFrames, state, inputSilent);
        ClearIfNotFinite(state, numFrames);
    }
    else
    {
        RenderIdle(context, numFrames, state);
    }
}

void BasicProcessingElement::ClearIfNotFinite(ProcessingElementState& state, std::uint32_t numFrames) noexcept
{
    // An effect that flagged its output silent again left nothing to look at.
    const float* const* const buffers = outputBus->GetBuffers();
    if (buffers == nullptr || outputBus->IsSilent())
        return;
    bool finite = true;
    for (std::uint32_t c = 0; c < channelCount; ++c)
        finite = VecAllFinite(numFrames, buffers[c]) && finite;
    if (finite)
        return;

    state.Reset();
    float* const* const writable = outputBus->GetWritableBuffers();
    for (std::uint32_t c = 0; c < channelCount; ++c)
        VecClear(numFrames, writable[c]);
    nonFiniteBlocks.fetch_add(1, std::memory_order_relaxed);
}

void BasicProcessingElement::RenderSounding(RenderContext& context, std::uint32_t numFrames,
                                            ProcessingElementState& state, std::uint8_t& inputSilent) noexcept
{
    state.subBlockPosition = 0;

    // Clears a pending first write and the silent flag: downstream elements read our output.
    float* const* const buffers = outputBus->GetWritableBuffers();

    // The whole block in one call reads the bus's own table (a table of null pointers without
    // buffers); only the sub-block calls need their moved pointers. The table stays as it is
    // beyond the bus's channels: nothing reads past GetChannelCount.
    static constexpr std::array<float*, maxChannels> noBuffers {};
    if (state.HasConstantParameters() && (buffers == nullptr || channelCount <= maxChannels))
    {
        ProcessAudio(context, state, numFrames, buffers != nullptr ? buffers : noBuffers.data(), &inputSilent);
        return;
    }

    const std::uint32_t channels = buffers == nullptr ? 0 : std::min(channelCount, maxChannels);
    std::array<float*, maxChannels> pointers;
    std::fill(pointers.begin() + channels, pointers.end(), nullptr);
    for (std::uint32_t c = 0; c < channels; ++c)
        pointers[c] = buffers[c];

    if (state.HasConstantParameters())
    {
        ProcessAudio(context, state, numFrames, pointers.data(), &inputSilent);
        return;
    }

    state.SetConstantParameters(true);
    for (std::uint32_t subBlock = 0; subBlock * subBlockFrames < numFrames; ++subBlock)
    {
        for (std::uint32_t c = 0; c < channels; ++c)
            pointers[c] = buffers[c] + state.subBlockPosition;

        UpdateControlSignals(context, state, subBlock, numFrames);
        ProcessAudio(context, state, std::min(subBlockFrames, numFrames - subBlock * subBlockFrames),
                     pointers.data(), &inputSilent);
        state.subBlockPosition += subBlockFrames;
    }
}

void BasicProcessingElement::RenderIdle(RenderContext& context, std::uint32_t numFrames,
                                        ProcessingElementState& state) noexcept
{
    // The bus is left alone: it stays flagged silent.
    state.subBlockPosition = 0;

    if (state.HasConstantParameters())
    {
        ProcessIdle(context, state, numFrames);
        return;
    }

    state.SetConstantParameters(true);
    for (std::uint32_t subBlock = 0; subBlock * subBlockFrames < numFrames; ++subBlock)
    {
        UpdateControlSignals(context, state, subBlock, numFrames);
        ProcessIdle(context, state, std::min(subBlockFrames, numFrames - subBlock * subBlockFrames));
        state.subBlockPosition += subBlockFrames;
    }
}

} // namespace qel
