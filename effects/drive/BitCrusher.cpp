/*
 * Reduces sample rate and resolution, then saturates, filters and mixes the result with the dry
 * signal, all in place. Setters store values that ProcessAudio reads once per call; the cutoff
 * also raises a flag, because the filter has to be repositioned before it takes effect. Held
 * samples, hold positions and filter history live in the state, so consecutive calls continue one
 * signal. GetTailSamples judges the filter from a copy and leaves the one in use alone.
 */
#include "effects/drive/BitCrusher.h"

#include "effects/drive/DriveParameters.h"
#include "effects/support/EffectTail.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(BitCrusher, &qel::ElementTypeRegistration::CreateNamed<qel::BitCrusher>)

namespace qel
{

namespace
{
BitCrusher::Ids RegisterBitCrusher()
{
    BitCrusher::Ids ids{};
    ids.effectiveRate =
        RegisterDriveFloat("EffectiveSampleRate", "Sample Rate", 2000.0f, 48000.0f, ParameterUnit::Hertz, 22050.0f);
    ids.bitSize = RegisterDriveFloat("BitSize", "Bit Size", 1.0f, 24.0f, ParameterUnit::Generic, 16.0f);
    ids.drive = RegisterDriveFloat("Drive", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.cutoff = RegisterDriveFloat("Cutoff", nullptr, -1.0f, 1.0f, ParameterUnit::QelFilter, 0.0f);
    ids.mix = RegisterDriveFloat("Mix", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    return ids;
}

[[maybe_unused]] const BitCrusher::Ids& bitCrusherIdsRegisteredAtStart = BitCrusher::GetIds();

/** The active side's pole radius, for the tail. */
double SideRadius(const QelFilterHelper::Side& side) noexcept
{
    // For a complex pole pair a2 is the radius squared, so 0.81 means 0.9; fabs keeps a negative
    // a2 out of the root.
    return std::sqrt(std::fabs(static_cast<double>(side.a2)));
}
} // namespace

void BitCrusherState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    filter.SetSampleRate(sampleRate);
}

const BitCrusher::Ids& BitCrusher::GetIds()
{
    static const Ids ids = RegisterBitCrusher();
    return ids;
}

BitCrusher::BitCrusher(const String& instanceName) : DriveEffect("BitCrusher", instanceName)
{
    SetStates(std::make_unique<BitCrusherState>(*this), std::make_unique<BitCrusherState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    const auto add = [&](std::uint32_t id, auto setter, auto getter)
    { floats.push_back(MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter)); };
    using S = BitCrusherState;
    add(ids.effectiveRate, &BitCrusher::Set<&S::effectiveRate>, &BitCrusher::Get<&S::effectiveRate>);
    add(ids.bitSize, &BitCrusher::Set<&S::bitSize>, &BitCrusher::Get<&S::bitSize>);
    add(ids.drive, &BitCrusher::Set<&S::drive>, &BitCrusher::Get<&S::drive>);
    // Cutoff needs its own setter, because the plain Set would store the value without telling the
    // filter.
    add(ids.cutoff, &BitCrusher::SetCutoff, &BitCrusher::Get<&S::cutoff>);
    add(ids.mix, &BitCrusher::Set<&S::mix>, &BitCrusher::Get<&S::mix>);
    AddParameters("BitCrusher", std::move(floats), {}, {});
    SetGenericIds({ids.bitSize, ids.effectiveRate, ids.drive, ids.cutoff, ids.mix});
}

void BitCrusher::SetCutoff(BitCrusherState& state, float value) noexcept
{
    // The value is stored before the flag is raised; in the other order a render could take the
    // flag, read the old value and leave the filter there. The tail is reset because its length
    // depends on the cutoff.
    state.cutoff.Store(value);
    state.cutoffDirty.Raise();
    ResetTail();
}

std::uint32_t BitCrusher::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    const auto tenMs = rate > 0.0f ? static_cast<std::uint32_t>(rate * 0.01f) : 0u;
    const auto* state = static_cast<const BitCrusherState*>(GetSharedState());
    // The negated comparison also catches a NaN rate.
    if (state == nullptr || ! (rate > 0.0f))
        return tenMs;
    // The design follows the stored value at the next call: judge the side it will take.
    QelFilterHelper probe = state->filter;
    probe.SetPosition(state->cutoff.Load());
    const float x = probe.GetPosition();
    // At the centre position neither side is judged and the 10 ms minimum stands. Above it the
    // high-pass counts, below it the low-pass.
    if (! (x != 0.0f))
        return tenMs;
    const double radius = SideRadius(x > 0.0f ? probe.GetHighpass() : probe.GetLowpass());
    return std::max(tenMs, DecayTailSamples(radius, 2, rate));
}

bool BitCrusher::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    // The base read runs first, so the legacy attributes below have the last word.
    DriveEffect::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const Ids& ids = GetIds();
    float mix = 1.0f;
    // A value of 50 is taken as a percentage and becomes 0.5, while 0.5 and 1 stay as they are. An
    // absent or unreadable attribute gives 1, fully wet.
    if (xml.QueryFloatAttribute("WetMix", &mix) != tinyxml2::XML_SUCCESS)
        mix = 1.0f;
    else if (mix > 1.0f)
        mix *= 0.01f;
    SetFloatParameter(ids.mix, mix);
    float value = 0.0f;
    // Unlike the mix, a missing cutoff or rate leaves the parameter as the base read left it.
    if (xml.QueryFloatAttribute("CutOff", &value) == tinyxml2::XML_SUCCESS)
        SetFloatParameter(ids.cutoff, value);
    if (xml.QueryFloatAttribute("EffectSampleRate", &value) == tinyxml2::XML_SUCCESS)
        SetFloatParameter(ids.effectiveRate, value);
    return true;
}

void BitCrusher::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                              float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<BitCrusherState&>(base);
    // The filter helper holds the knob to -1..1 for its table and takes NaN as the centre.
    if (state.cutoffDirty.Take())
        state.filter.SetPosition(state.cutoff.Load());
    const std::uint32_t count = std::min(GetChannelCount(), BitCrusherState::maxChannels);
    const float fs = GetSampleRate();
    if (count == 0 || ! (fs > 0.0f))
        return;

    // Values are held to their ranges where they are used: the drive law has its pole at 1/0.95.
    const float levels = std::exp2(ClampForUse(state.bitSize.Load(), 1.0f, 24.0f));
    // A rate at or above the engine's samples every frame.
    const float step = std::max(fs / ClampForUse(state.effectiveRate.Load(), 2000.0f, 48000.0f), 1.0f);
    // Drive 0 gives e = 0 and g = 0.5, a straight line; drive 1 gives e = 19 and g = 10.
    const float drive = ClampForUse(state.drive.Load(), 0.0f, 1.0f);
    const float e = (drive * 0.95f) / (1.0f - drive * 0.95f);
    const float g = e * 0.5f + 0.5f;
    // The factor 2 makes q twice the quantised sample. An input of 0.5 gives q = 1, and g / (1 +
    // e) is 0.5 at any drive.
    const float k = (1.0f / levels) * 2.0f;
    const float mix = ClampForUse(state.mix.Load(), 0.0f, 1.0f);
    // All channels count from this same position, so framesDone moves on only after the last one.
    const double start = state.framesDone;

    for (std::uint32_t c = 0; c < count; ++c)
    {
        float* x = channels[c];
        // The hold period runs on across calls.
        double& next = state.nextSample[c];
        for (std::uint32_t j = 0; j < numFrames; ++j)
        {
            const float dry = x[j];
            const double now = start + static_cast<double>(j);
            if (next <= now)
            {
                // Adding to the old position instead of to now keeps the fraction: at 48000 Hz and
                // a rate of 22050 the step is about 2.177, and fresh samples fall on frames 0, 3,
                // 5, 7 and 9. A step of at least 1 means one addition per frame is enough.
                next += static_cast<double>(step);
                // A non-finite input is not held: the quantiser and the filter would keep it.
                state.held[c] = std::isfinite(dry) ? dry : 0.0f;
            }
            // With a bit size of 2 there are 4 levels per unit: 0.6 becomes 2.4, then 2, and
            // stands for 0.5. For -0.6, floor gives -3 and the added 1 makes it -2, so values
            // between steps move towards zero on both sides.
            float t = state.held[c] * levels;
            t = t < 0.0f ? std::floor(t) + 1.0f : std::floor(t);
            const float q = t * k;
            // At drive 1 an input of 1 gives q = 2 and 20 / 39, about 0.513, so peaks are pressed
            // towards 0.5.
            float o = (q * g) / (1.0f + std::fabs(q) * e);
            o = state.filter.Tick(static_cast<int>(c), o);
            // Hold and filter run even at mix 0, so their state is current when the mix is raised.
            x[j] = dry + (o - dry) * mix;
        }
    }
    state.framesDone = start + static_cast<double>(numFrames);
}

} // namespace qel
