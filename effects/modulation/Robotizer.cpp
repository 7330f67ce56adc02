/*
 * Multiplies the input by a carrier oscillator raised to the range 0 to 1, filters the product and
 * blends it with the input. A second, slower oscillator pushes the carrier's phase back and forth,
 * with Depth setting how far. Setters store into a state, and ProcessAudio passes the values to
 * the oscillators and the filter at the start of a block. Prepare has to come first, because the
 * increments are computed from the sample rates it sets. ReadProperties also maps legacy
 * attributes onto the same parameters.
 */
#include "effects/modulation/Robotizer.h"

#include "effects/modulation/SyncToHost.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(Robotizer, &qel::ElementTypeRegistration::CreateNamed<qel::Robotizer>)

namespace qel
{

namespace
{
std::uint32_t RegisterRobotizerFloat(const char* name, float min, float max, ParameterUnit unit, float defaultValue)
{
    ParameterDescription<float> description(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                            ParameterScope::State, defaultValue);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

Robotizer::Ids RegisterRobotizerParameters()
{
    Robotizer::Ids ids{};
    ids.freq = RegisterRobotizerFloat("Freq", 0.1f, 2000.0f, ParameterUnit::Hertz, 1000.0f);
    ids.depth = RegisterRobotizerFloat("Depth", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    ids.fm = RegisterRobotizerFloat("FM", 0.25f, 20.0f, ParameterUnit::Hertz, 1.0f);
    ids.cutoff = RegisterRobotizerFloat("Cutoff", -1.0f, 1.0f, ParameterUnit::QelFilter, 0.0f);
    ids.mix = RegisterRobotizerFloat("Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.5f);
    return ids;
}

// Initialising this reference registers the five parameters at start-up, before an element asks
// for them.
[[maybe_unused]] const Robotizer::Ids& robotizerIdsRegisteredAtStart = Robotizer::GetIds();
} // namespace

RobotizerState::RobotizerState(ProcessingElement& owner) noexcept : ProcessingElementState(owner)
{
    carrier.SetFrequency(freq.Load());
    wobble.SetFrequency(fm.Load());
}

void RobotizerState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // The filter and both oscillators each keep their own copy of the rate, so a change has to
    // reach all three.
    filter.SetSampleRate(sampleRate);
    carrier.SetSampleRate(sampleRate);
    wobble.SetSampleRate(sampleRate);
}

const Robotizer::Ids& Robotizer::GetIds()
{
    static const Ids ids = RegisterRobotizerParameters();
    return ids;
}

Robotizer::Robotizer(const String& instanceName) : BasicProcessingElement("Robotizer", instanceName)
{
    SetStates(std::make_unique<RobotizerState>(*this), std::make_unique<RobotizerState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = RobotizerState;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.freq, &Robotizer::Set<&S::freq>, &Robotizer::Get<&S::freq>));
    floats.push_back(bind(ids.depth, &Robotizer::Set<&S::depth>, &Robotizer::Get<&S::depth>));
    floats.push_back(bind(ids.fm, &Robotizer::Set<&S::fm>, &Robotizer::Get<&S::fm>));
    floats.push_back(bind(ids.cutoff, &Robotizer::Set<&S::cutoff>, &Robotizer::Get<&S::cutoff>));
    floats.push_back(bind(ids.mix, &Robotizer::Set<&S::mix>, &Robotizer::Get<&S::mix>));
    AddParameters("Robotizer", std::move(floats));
}

std::uint32_t Robotizer::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    // The order fixes what each generic id means, for example base + 3 is Cutoff; the literal 5
    // below has to match the number of entries.
    const std::uint32_t generic[] = {ids.freq, ids.depth, ids.fm, ids.cutoff, ids.mix};
    if (parameterId >= base && parameterId - base < 5)
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool Robotizer::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const Ids& ids = GetIds();
    // Sets a parameter only when its attribute exists and parses; otherwise the value left by the
    // base read stands.
    const auto import = [&](const char* name, std::uint32_t id)
    {
        float value = 0.0f;
        if (xml.QueryFloatAttribute(name, &value) == tinyxml2::XML_SUCCESS)
            SetFloatParameter(id, value);
    };
    import("RobotizerSpeed", ids.freq);
    import("RobotizerDepth", ids.depth);
    import("RobotizerFM", ids.fm);
    // The mix does not go through the helper: a missing WetMix becomes 1, not the registered
    // default of 0.5, and values above 1 are percent, so 35 becomes 0.35.
    float m = 1.0f;
    if (xml.QueryFloatAttribute("WetMix", &m) == tinyxml2::XML_SUCCESS)
    {
        if (m > 1.0f)
            m *= 0.01f;
    }
    else
        m = 1.0f;
    SetFloatParameter(ids.mix, m);
    import("RobotizerCutOff", ids.cutoff);
    return true;
}

void Robotizer::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                             float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<RobotizerState&>(base);
    // Values set on other threads reach the oscillators and the filter here.
    state.carrier.SetPhaseIncrement(SaturatedPhaseIncrement(state.freq.Load(), state.carrier.GetSampleRate()));
    state.wobble.SetPhaseIncrement(SaturatedPhaseIncrement(state.fm.Load(), state.wobble.GetSampleRate()));
    const float cutoff = state.cutoff.Load();
    // Replacing NaN before the comparison matters: a NaN differs from every position and would
    // call SetPosition in each block.
    const float position = std::isfinite(cutoff) ? std::clamp(cutoff, -1.0f, 1.0f) : 0.0f;
    if (position != state.filter.GetPosition())
        state.filter.SetPosition(position);
    // Channels beyond the filter's capacity are left as they came in.
    const std::uint32_t count = std::min<std::uint32_t>(GetChannelCount(), QelFilterHelper::kMaxChannels);
    if (count == 0)
        return;
    const float depth = state.depth.Load();
    const float mix = state.mix.Load();
    bool finite = true;
    for (std::uint32_t j = 0; j < numFrames; ++j)
    {
        // One carrier value serves all channels of a frame. The shift from -1..1 to 0..1 makes
        // this amplitude modulation, without the sign changes of a ring modulator.
        const float c = 0.5f + 0.5f * state.carrier.GetValue();
        for (std::uint32_t k = 0; k < count; ++k)
        {
            const float t = channels[k][j];
            const float v = state.filter.Tick(static_cast<int>(k), t * c);
            finite = finite && std::isfinite(v);
            // A linear blend: t = 0.8, v = 0.2 and Mix 0.5 give 0.5. Mix 0 returns the input,
            // though the filter still runs and keeps its state current.
            channels[k][j] = t + (v - t) * mix;
        }
        // With 2^32 to a cycle, Depth 0.5 and the wobble at 0 give 2^30, a quarter cycle. Depth 1
        // with the wobble at 1 gives 2^32, which no longer fits 32 bits, so it is capped before
        // the cast; NaN and negative values become 0. The offset is set after the channels are
        // done and so acts from the next frame.
        const float offset = depth * 2147483648.0f * (1.0f + state.wobble.GetValue());
        state.carrier.SetPhaseOffset(offset > 0.0f ? (offset >= 4294967295.0f ? 4294967295u
                                                                               : static_cast<std::uint32_t>(offset))
                                                   : 0u);
        state.carrier.Advance(1);
        state.wobble.Advance(1);
    }
    // The flag gathers all channels and frames, so one bad value in one channel resets the filter
    // for all of them, once, after the block.
    if (! finite)
        state.filter.Reset(); // a NaN or infinity is forgotten
}

} // namespace qel
