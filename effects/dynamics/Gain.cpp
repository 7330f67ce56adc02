/*
 * Scales the output bus in place by one linear gain. The parameter is registered once per process,
 * and the constructor binds it to the setter and getter of the state and keeps a pointer to its
 * info. On the audio thread DoProcess follows that pointer to the parameter's envelope. It uses
 * the envelope's per-frame values when they cover the frames of this call, and otherwise the
 * single value stored in the state.
 */
#include "effects/dynamics/Gain.h"

#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/Decibels.h"
#include "foundation/VectorOps.h"
#include "plugin/bus/Bus.h"

QEL_REGISTER_ELEMENT(Gain, &qel::ElementTypeRegistration::CreateNamed<qel::Gain>)

namespace qel
{
namespace gain_element
{

std::uint32_t RegisterVolume()
{
    const float top = DecibelsToGain(12.0f);
    // Identity modulation mapper: modulation works on the linear gain itself, multiplied, per
    // frame, unclamped (a clamp to 0..1 would cap every modulated volume at unity).
    ParameterDescription<float> volume("Volume", 0.0f, top, ParameterUnit::LinearGain, 0,
                                       std::make_shared<DummyMapper>(0.0f, top), ParameterAccess::ReadWrite,
                                       ParameterScope::State, 1.0f, 1);
    volume.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
    volume.SetVoiceCombination(VoiceCombination::Multiply);
    volume.SetFlag(ParameterFlags::Bounded, false);
    // Sliders and host automation: unity at 80 % of the travel.
    volume.SetControlMapper(std::make_shared<CurveMapper>(0.0f, top, 0.8f, DecibelsToGain(0.0f)));
    return ParameterRegistry::GetInstance().RegisterFloat(volume);
}

} // namespace gain_element

std::uint32_t Gain::VolumeId()
{
    // Registration runs on the first call, and the language guarantees that it happens once even
    // if threads race here. The constructor looks the parameter up through this function, so the
    // id exists before FindFloat is asked for it.
    static const std::uint32_t id = gain_element::RegisterVolume();
    return id;
}

Gain::Gain(const String& instanceName) : ProcessingElement("Gain", instanceName)
{
    SetStates(std::make_unique<GainState>(*this), std::make_unique<GainState>(*this));
    auto info = MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(VolumeId()), *this, &Gain::SetVolume,
                                  &Gain::GetVolume);
    // The raw pointer has to be taken before the move below, which leaves info empty.
    volumeInfo = info.get();
    ParameterInfoList<float> floats;
    floats.push_back(std::move(info));
    AddParameters("Gain", std::move(floats));
}

std::uint32_t Gain::MapParameterId(std::uint32_t parameterId) const
{
    // Only the first generic id leads to the volume; every other id goes to the base class.
    if (parameterId == ElementParameterIds::Get().GenericBase())
        return VolumeId();
    return ProcessingElement::MapParameterId(parameterId);
}

void Gain::DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& base) noexcept
{
    Bus* const bus = GetOutput(0);
    if (bus == nullptr || bus->IsSilent())
        return;
    const std::uint32_t channels = bus->GetNumChannels();
    float* const* buffers = bus->GetWritableBuffers();
    if (channels == 0 || buffers == nullptr)
        return;

    const auto& state = static_cast<const GainState&>(base);
    ElementParamEnvelope* const holder = volumeInfo != nullptr ? volumeInfo->GetEnvelope() : nullptr;
    const auto* const holderState =
        holder != nullptr ? static_cast<const ElementParamEnvelopeState*>(holder->GetStateFor(context)) : nullptr;
    // Bus buffers and envelope values are both indexed from the start of the block, so this offset
    // applies to both. A call with from = 64 and 32 frames needs an envelope of at least 96
    // frames.
    const std::uint32_t from = state.subBlockPosition;

    if (holderState != nullptr && ! holderState->constant && holderState->valueBuffer != nullptr &&
        holderState->blockFrames >= from + numFrames)
    {
        const float* const gains = holderState->valueBuffer + from;
        for (std::uint32_t c = 0; c < channels; ++c)
            VecMul(numFrames, gains, buffers[c] + from);
        return;
    }

    const float gain = state.volume;
    // An exact comparison: only a stored value of exactly 1 skips the multiplication.
    if (gain == 1.0f)
        return;
    for (std::uint32_t c = 0; c < channels; ++c)
        VecScale(numFrames, buffers[c] + from, gain);
}

} // namespace qel
