/*
 * Multiplies all channels by one gain curve made from a sine oscillator and the Mix value. Setters
 * store into a state, and ProcessAudio picks the values up once per block, builds the curve in
 * arena memory and applies it to the channels. The oscillator's phase moves by numFrames on every
 * path through ProcessAudio, so silence or a failed allocation does not shift the modulation in
 * time. ReadProperties also translates attributes of the legacy layout into the registered
 * parameters.
 */
#include "effects/modulation/RingModulator.h"

#include "effects/modulation/SyncToHost.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/VectorOps.h"

#include <tinyxml2.h>

QEL_REGISTER_ELEMENT(RingModulator, &qel::ElementTypeRegistration::CreateNamed<qel::RingModulator>)

namespace qel
{

namespace
{
RingModulator::Ids RegisterRingModulatorParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    RingModulator::Ids ids{};
    ParameterDescription<float> freq("Freq", 0.1f, 2000.0f, ParameterUnit::Hertz, 0, nullptr,
                                     ParameterAccess::ReadWrite, ParameterScope::State, 1000.0f);
    ids.freq = registry.RegisterFloat(freq);
    ParameterDescription<float> mix("Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                    ParameterAccess::ReadWrite, ParameterScope::State, 1.0f);
    ids.mix = registry.RegisterFloat(mix);
    return ids;
}

// Runs the registration during static initialisation, ahead of the first constructed element;
// GetIds makes sure it happens once.
[[maybe_unused]] const RingModulator::Ids& ringModulatorIdsRegisteredAtStart = RingModulator::GetIds();
} // namespace

RingModulatorState::RingModulatorState(ProcessingElement& owner) noexcept : ProcessingElementState(owner)
{
    // A starting value only: ProcessAudio writes the phase increment anew from Freq in each block.
    oscillator.SetFrequency(freq.Load());
}

void RingModulatorState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    oscillator.SetSampleRate(sampleRate);
}

const RingModulator::Ids& RingModulator::GetIds()
{
    static const Ids ids = RegisterRingModulatorParameters();
    return ids;
}

RingModulator::RingModulator(const String& instanceName) : BasicProcessingElement("RingModulator", instanceName)
{
    SetStates(std::make_unique<RingModulatorState>(*this), std::make_unique<RingModulatorState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = RingModulatorState;
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.freq), *this, &RingModulator::Set<&S::freq>,
                                       &RingModulator::Get<&S::freq>));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.mix), *this, &RingModulator::Set<&S::mix>,
                                       &RingModulator::Get<&S::mix>));
    AddParameters("RingModulator", std::move(floats));
}

std::uint32_t RingModulator::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    // Generic ids count up from base in this order, so base + 1 reaches Mix. The 2 in the test
    // below must follow the table's size.
    const std::uint32_t generic[] = {ids.freq, ids.mix};
    if (parameterId >= base && parameterId - base < 2)
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool RingModulator::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    // The base class's result is dropped; this method reports success in every case.
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const Ids& ids = GetIds();
    float m = 1.0f;
    if (xml.QueryFloatAttribute("WetMix", &m) == tinyxml2::XML_SUCCESS)
    {
        // Values above 1 are taken as percent, so 50 becomes 0.5, while 0.5 stays as it is.
        // Exactly 1 means fully wet, not one percent.
        if (m > 1.0f)
            m *= 0.01f;
    }
    else
        m = 1.0f;
    SetFloatParameter(ids.mix, m);
    float speed = 0.0f;
    // A missing or unreadable speed leaves Freq as it was, unlike WetMix, which then becomes 1.
    if (xml.QueryFloatAttribute("RingModulatorSpeed", &speed) == tinyxml2::XML_SUCCESS)
        SetFloatParameter(ids.freq, speed);
    return true;
}

std::uint32_t RingModulator::GetTailSamples() const noexcept
{
    const float samples = GetSampleRate() * 0.1f;
    // The comparison is false for NaN as well, so the cast never sees a value it cannot convert.
    // At 48000 Hz the result is 4800.
    return samples > 0.0f ? static_cast<std::uint32_t>(samples) : 0u;
}

void RingModulator::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                                 float* const* channels, std::uint8_t* inputSilent) noexcept
{
    auto& state = static_cast<RingModulatorState&>(base);
    LFOHelper& osc = state.oscillator;
    osc.SetPhaseIncrement(SaturatedPhaseIncrement(state.freq.Load(), osc.GetSampleRate()));
    // Silence times any finite gain is still silence, so the multiplication can be left out.
    if (inputSilent != nullptr && *inputSilent != 0)
    {
        osc.Advance(numFrames);
        return;
    }
    BlockArena& scratch = context.GetBlockArena();
    const ScopedArenaPosition keep(scratch);
    float* gain = scratch.AllocateArray<float>(numFrames);
    if (gain == nullptr)
    {
        // With no room for the curve the block passes through unmodulated.
        osc.Advance(numFrames);
        return;
    }
    const float mix = state.mix.Load();
    for (std::uint32_t n = 0; n < numFrames; ++n)
    {
        // With Mix 0.25 the gain swings between 0.5 (sine at -1) and 1 (sine at +1); with Mix 1 it
        // is the sine itself and changes sign. Computing the curve before the channel loop
        // advances the oscillator once per frame, not once per channel, and gives all channels the
        // same phase.
        gain[n] = osc.GetValue() * mix + (1.0f - mix);
        osc.Advance(1);
    }
    for (std::uint32_t c = 0; c < GetChannelCount(); ++c)
        VecMul(numFrames, gain, channels[c]);
}

} // namespace qel
