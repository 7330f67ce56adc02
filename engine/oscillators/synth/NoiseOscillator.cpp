/*
 * Plays noise voices by connecting the element's parameters to two noise generators held in each
 * voice state. Setters store a parameter in the state and pass it to both generators; a voice
 * start copies the stored type and value into them again and reseeds them. Each pitch update then
 * sets their frequency, and rendering uses one generator for mono or both for stereo. Parameter
 * ids come from a single registration that the first request triggers.
 */
#include "engine/oscillators/synth/NoiseOscillator.h"

#include <algorithm>
#include <array>
#include <utility>


#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/Keygroup.h"
#include "foundation/VectorOps.h"

namespace qel
{

namespace
{

// Indexed by NoiseType code, so the order must follow that enum: code 2 reads "Static I", code 14
// "Velvet".
const char* const noiseTypeTexts[NoiseChannelGenerator::numTypes] = {
    "Band",  "SampleAndHold", "Static I", "Static II", "Violet",   "Blue", "White",  "Pink",
    "Brown", "Lorenz",        "Rossler",  "Crackle",   "Logistic", "Dust", "Velvet",
};

NoiseOscillator::ParameterIds RegisterNoiseParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    NoiseOscillator::ParameterIds ids;

    ids.value = registry.RegisterFloat(
        ParameterDescription<float>("Value", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                    ParameterAccess::ReadWrite, ParameterScope::State, 0.0f));

    // Host attribute 4 marks a list of named choices.
    ParameterDescription<int> type("NoiseType", 0, 0, NoiseChannelGenerator::numTypes - 1, ParameterUnit::Generic, 4);
    type.SetDisplayName("Noise Type");
    // A code outside 0..14 gives an empty text instead of reading past the table.
    type.SetValueToTextFunction(
        [](const Element*, int value)
        { return value >= 0 && value < NoiseChannelGenerator::numTypes ? String(noiseTypeTexts[value]) : String(); });
    ids.noiseType = registry.RegisterInt(type);

    ParameterDescription<bool> stereo("Stereo", false, ParameterAccess::ReadWrite, ParameterScope::Element);
    stereo.SetFlag(ParameterFlags::Immediate, true);
    ids.stereo = registry.RegisterBool(stereo);
    return ids;
}

// Binding this reference at namespace scope runs the registration during static initialisation,
// before any oscillator has to be built.
[[maybe_unused]] const NoiseOscillator::ParameterIds& noiseRegisteredAtStart = NoiseOscillator::ParameterIds::Get();

} // namespace

//==================================================================================================

NoiseOscillatorState::NoiseOscillatorState(NoiseOscillator& owner) noexcept : OscillatorState(owner) {}

void NoiseOscillatorState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    OscillatorState::Prepare(blockSize, sampleRate);
    for (NoiseChannelGenerator& g : generators)
    {
        // The rate goes in before the value, because SetValue works from times and events per
        // second while the generator counts in samples.
        g.SetSampleRate(sampleRate);
        g.SetValue(value);
    }
}

void NoiseOscillatorState::BeginVoice(RenderContext& context) noexcept
{
    OscillatorState::BeginVoice(context);
    auto& owner = static_cast<NoiseOscillator&>(GetOscillator());
    // One random source serves both generators in turn: the second Reset carries on where the
    // first stopped drawing, so the two channels get different seeds.
    VoiceRandom random(owner.GetVoiceSeeds().NextVoiceSeed());
    for (NoiseChannelGenerator& g : generators)
    {
        g.type = noiseType;
        g.SetValue(value);
        g.Reset(random);
    }
}

//==================================================================================================

const NoiseOscillator::ParameterIds& NoiseOscillator::ParameterIds::Get()
{
    // A function-local static registers once, on the first call, whichever translation unit asks
    // first.
    static const ParameterIds ids = RegisterNoiseParameters();
    return ids;
}

NoiseOscillator::NoiseOscillator(const String& instanceName)
    : Oscillator("NoiseOscillator", instanceName), stereoPost(std::make_unique<AsyncSignal<>>())
{
    SetStates(std::make_unique<NoiseOscillatorState>(*this), std::make_unique<NoiseOscillatorState>(*this));
    SetDisplayName("Noise");

    // Get comes before the lookups: it registers the parameters if nothing has yet, and the Find
    // results are dereferenced directly.
    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    using N = NoiseOscillator;

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.value), *this, &N::SetValue, &N::GetValue));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.noiseType), *this, &N::SetNoiseType, &N::GetNoiseType));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.stereo), *this, &N::SetStereo, &N::GetStereo));
    AddParameters("NoiseOscillator", std::move(floats), std::move(bools), std::move(ints), {});

    stereoPost->Connect(this, [this] { ApplyStereo(); });
}

NoiseOscillator::~NoiseOscillator()
{
    // The post goes first: a rebuild still queued is skipped once its signal is gone.
    stereoPost.reset();
}

// Translates generic ids, counted from GenericBase, into this element's own: base + 0 is
// NoiseType, base + 1 Value, base + 2 Stereo. Base + 3 and anything below base come back
// unchanged. The lower bound is tested first because the unsigned subtraction would wrap.
std::uint32_t NoiseOscillator::MapParameterId(std::uint32_t parameterId) const
{
    const ParameterIds& ids = ParameterIds::Get();
    const std::array<std::uint32_t, 3> generic{ids.noiseType, ids.value, ids.stereo};
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId >= base && parameterId - base < generic.size())
        return generic[parameterId - base];
    return parameterId;
}

ChannelSetType NoiseOscillator::GetOutputLayout() const noexcept
{
    return GetStereo() ? ChannelSetType::Stereo : ChannelSetType::Mono;
}

void NoiseOscillator::SetValue(NoiseOscillatorState& s, float value) noexcept
{
    // The state keeps its own copy because BeginVoice sets the generators from it.
    s.value = value;
    for (NoiseChannelGenerator& g : s.generators)
        g.SetValue(value);
}

void NoiseOscillator::SetNoiseType(NoiseOscillatorState& s, int type) noexcept
{
    s.noiseType = type;
    // Only the code changes, with no Reset, so a sounding voice goes on with its present sums,
    // counters and seeds.
    for (NoiseChannelGenerator& g : s.generators)
        g.type = type;
}

void NoiseOscillator::SetStereo(bool value)
{
    // The layout is not rebuilt here directly; ApplyStereo runs from the signal connected in the
    // constructor.
    SetStereoSwitch(stereo, value, stereoPost.get());
}

void NoiseOscillator::UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept
{
    auto& s = static_cast<NoiseOscillatorState&>(state);
    const float frequency = ComputeVoiceFrequency(state, notePitch);
    for (NoiseChannelGenerator& g : s.generators)
        g.SetFrequency(frequency);
}

std::uint32_t NoiseOscillator::RenderVoice(RenderContext&, OscillatorState& state, std::uint32_t numFrames,
                                           float* const* channels) noexcept
{
    auto& s = static_cast<NoiseOscillatorState&>(state);
    const bool stereoOn = GetStereo();
    const std::uint32_t numChannels = GetRenderChannelCount();
    // The stereo flag and the bus width are read separately and may differ. Stereo on with one
    // channel gives min(1, 2) = 1; stereo off with two channels gives 1 and leaves the second to
    // be cleared; no channels gives 0.
    const std::uint32_t rendered = std::min<std::uint32_t>(numChannels, stereoOn ? 2u : 1u);
    // Stereo channels play at half level.
    if (rendered == 2)
    {
        NoiseChannelGenerator::RenderPair(s.generators[0], s.generators[1], channels[0], channels[1],
                                          static_cast<int>(numFrames), 0.5f);
    }
    else if (rendered == 1)
    {
        s.generators[0].Render(channels[0], static_cast<int>(numFrames));
        // Stereo squeezed into one channel keeps the half level it has in the pair.
        if (stereoOn)
            VecScale(numFrames, channels[0], 0.5f);
    }
    // A wider bus than the generators: the other channels carry nothing.
    for (std::uint32_t c = rendered; c < numChannels; ++c)
        VecClear(numFrames, channels[c]);
    return numFrames;
}

} // namespace qel

QEL_REGISTER_ELEMENT(NoiseOscillator, &qel::ElementTypeRegistration::CreateNamed<qel::NoiseOscillator>)
