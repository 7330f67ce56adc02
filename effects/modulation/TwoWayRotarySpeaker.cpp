/*
 * Plays stereo sound through two virtual rotors, each reading delay lines at distances that change
 * as its point turns, which bends the pitch. ProcessAudio updates LFO rates and crossover filters
 * once per block, then works in chunks: every frame reads the eight lines, writes the input into
 * them and advances. After that the low rotor's sum is low-passed, the high rotor's is
 * high-passed, and their difference replaces the input. Prepare must come first, as it allocates
 * the lines; until they are ready the audio is left as it was.
 */
#include "effects/modulation/TwoWayRotarySpeaker.h"

#include "effects/modulation/ModulationEffectParameters.h"
#include "dsp/BasicDesigns.h"
#include "dsp/Crossover.h"
#include "dsp/DesignFrequency.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <numbers>

QEL_REGISTER_ELEMENT(TwoWayRotarySpeaker, &qel::ElementTypeRegistration::CreateNamed<qel::TwoWayRotarySpeaker>)

namespace qel
{

namespace
{
using modulation_parameters::RegisterFloat;

TwoWayRotarySpeaker::Ids RegisterTwoWayParameters()
{
    TwoWayRotarySpeaker::Ids ids{};
    ids.lowSpeed = RegisterFloat("LowSpeed", "Low Speed", 0.0f, 20.0f, ParameterUnit::Hertz, 1.57f);
    ids.highSpeed = RegisterFloat("HighSpeed", "High Speed", 0.0f, 20.0f, ParameterUnit::Hertz, 1.92f);
    ids.depth = RegisterFloat("Depth", "Depth", 0.01f, 1.0f, ParameterUnit::PercentNormalized, 0.27f);
    ids.micDistance = RegisterFloat("MicDistance", "Mic Distance", 1.1f, 20.0f, ParameterUnit::Generic, 1.1f);
    ids.crossFrequency =
        RegisterFloat("CrossFrequency", "Cross Frequency", 20.0f, 10000.0f, ParameterUnit::Hertz, 2601.0f);
    return ids;
}

[[maybe_unused]] const TwoWayRotarySpeaker::Ids& twoWayIdsRegisteredAtStart = TwoWayRotarySpeaker::GetIds();

// Bounds the band buffers on the stack; longer blocks run through in pieces, 150 frames as 64, 64
// and 22.
constexpr std::uint32_t rotorChunk = 64;
} // namespace

//==================================================================================================

TwoWayRotarySpeakerState::TwoWayRotarySpeakerState(const TwoWayRotarySpeakerState& other) noexcept
    : ProcessingElementState(other), lowSpeed(other.lowSpeed), highSpeed(other.highSpeed), depth(other.depth),
      micDistance(other.micDistance), crossFrequency(other.crossFrequency), lowLfo(other.lowLfo),
      highLfo(other.highLfo)
{
}

// The copy constructor carries the values and both LFOs but neither lines nor filters, so a clone
// is not ready until its Prepare. Setting its arena here makes that Prepare take the lines from
// the arena instead of the heap.
ElementState* TwoWayRotarySpeakerState::CloneInto(BlockArena& target) const
{
    auto* clone = CloneStateInto(target, *this);
    clone->arena = &target;
    return clone;
}

void TwoWayRotarySpeakerState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // Two rotors with four lines each: both inputs for the left output and both for the right.
    lines.Allocate(8, sampleRate, arena);
    // A fresh LFOHelper drops the old phase, so preparing again restarts both rotors.
    lowLfo = LFOHelper();
    lowLfo.SetSampleRate(sampleRate);
    highLfo = LFOHelper();
    highLfo.SetSampleRate(sampleRate);
    Reset();
}

// Silences the lines and filters but leaves the LFOs alone, so a reset does not make the rotation
// jump.
void TwoWayRotarySpeakerState::Reset() noexcept
{
    lines.Clear();
    for (std::size_t c = 0; c < 2; ++c)
    {
        lowBand[c].Reset();
        highBand[c].Reset();
    }
}

//==================================================================================================

const TwoWayRotarySpeaker::Ids& TwoWayRotarySpeaker::GetIds()
{
    static const Ids ids = RegisterTwoWayParameters();
    return ids;
}

TwoWayRotarySpeaker::TwoWayRotarySpeaker(const String& instanceName)
    : StateFloatElement("TwoWayRotarySpeaker", instanceName)
{
    SetStates(std::make_unique<TwoWayRotarySpeakerState>(*this), std::make_unique<TwoWayRotarySpeakerState>(*this));
    SetDisplayType("Rotary Speaker");
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = TwoWayRotarySpeakerState;
    using E = TwoWayRotarySpeaker;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.lowSpeed, &E::Set<&S::lowSpeed>, &E::Get<&S::lowSpeed>));
    floats.push_back(bind(ids.highSpeed, &E::Set<&S::highSpeed>, &E::Get<&S::highSpeed>));
    floats.push_back(bind(ids.depth, &E::Set<&S::depth>, &E::Get<&S::depth>));
    floats.push_back(bind(ids.micDistance, &E::Set<&S::micDistance>, &E::Get<&S::micDistance>));
    floats.push_back(bind(ids.crossFrequency, &E::Set<&S::crossFrequency>, &E::Get<&S::crossFrequency>));
    AddParameters("TwoWayRotarySpeaker", std::move(floats));
}

std::uint32_t TwoWayRotarySpeaker::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    // Generic ids count through this list, base + 0 to base + 4; the 5 below is its length and has
    // to change with it.
    const std::uint32_t generic[] = {ids.lowSpeed, ids.highSpeed, ids.depth, ids.micDistance, ids.crossFrequency};
    if (parameterId >= base && parameterId - base < 5)
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool TwoWayRotarySpeaker::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const Ids& ids = GetIds();
    const std::pair<const char*, std::uint32_t> legacy[] = {{"TwoWayRotarySpeakerLowSpeed", ids.lowSpeed},
                                                            {"TwoWayRotarySpeakerHighSpeed", ids.highSpeed},
                                                            {"TwoWayRotarySpeakerDepth", ids.depth},
                                                            {"TwoWayRotarySpeakerDistance", ids.micDistance},
                                                            {"TwoWayRotarySpeakerCutoff", ids.crossFrequency}};
    for (const auto& [name, id] : legacy)
    {
        float value = 0.0f;
        if (xml.QueryFloatAttribute(name, &value) == tinyxml2::XML_SUCCESS)
            SetFloatParameter(id, value);
    }
    return true;
}

void TwoWayRotarySpeaker::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                       float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<TwoWayRotarySpeakerState&>(base);
    state.lowLfo.SetPhaseIncrement(LFOHelper::ComputeIncrement(state.lowSpeed.Load(), state.lowLfo.GetSampleRate()));
    state.highLfo.SetPhaseIncrement(
        LFOHelper::ComputeIncrement(state.highSpeed.Load(), state.highLfo.GetSampleRate()));
    const double fs = GetSampleRate();
    if (fs > 0.0)
    {
        // The second-order low-pass and high-pass at Q 0.5, the crossover held below half the rate.
        const double f = ClampDesignFrequency(static_cast<double>(state.crossFrequency.Load()) / fs);
        const SvfCoeffs low = MakeLowpassSvf(f, 0.5);
        const SvfCoeffs high = MakeHighpassSvf(f, 0.5);
        // A crossover moved an octave or more leaves memories the new design meets ringing many
        // times louder than either setting held: the bands then start at rest.
        const bool keep = DesignWithinAnOctave(state.designedCrossover, f);
        // Stored on every pass, so the next comparison is with the latest design: a slow sweep
        // across several octaves keeps the memories, while a jump from 1 kHz to 4 kHz clears them.
        state.designedCrossover = f;
        for (std::size_t c = 0; c < 2; ++c)
        {
            state.lowBand[c].SetCoefficients(low);
            state.highBand[c].SetCoefficients(high);
            if (! keep)
            {
                state.lowBand[c].Reset();
                state.highBand[c].Reset();
            }
        }
    }
    // Without two channels, frames to process and ready lines, the audio passes as it came and the
    // rotors stand still; the filters above are already updated.
    if (GetChannelCount() != 2 || numFrames == 0 || !state.lines.IsReady())
        return;
    const double depth = std::clamp(static_cast<double>(state.depth.Load()), 0.01, 1.0);
    // Samples per unit of rotor radius: 48 kHz and depth 0.27 give about 38.1 for the low rotor
    // and half of that for the high one, whose pitch therefore swings half as far at the same
    // speed.
    const double kLow = fs * depth / 340.0;
    const double kHigh = fs * depth / 680.0;
    // At distance 20 and depth 1 the longest path is about 21.03 units, roughly 0.062 fs samples
    // for the low rotor, well inside lines of half a second.
    const double distance = std::clamp(static_cast<double>(state.micDistance.Load()), 1.1, 20.0);
    RotorLines& lines = state.lines;
    std::array<std::array<float, rotorChunk>, 4> bands{}; // low left, low right, high left, high right
    for (std::uint32_t p = 0; p < numFrames; p += rotorChunk)
    {
        const std::uint32_t n = std::min(numFrames - p, rotorChunk);
        float* left = channels[0] + p;
        float* right = channels[1] + p;
        for (std::uint32_t j = 0; j < n; ++j)
        {
            // A NaN or infinity let into the recursive filters would stay in their memories, so
            // such a sample becomes 0.
            const float a = std::isfinite(left[j]) ? left[j] : 0.0f;
            const float b = std::isfinite(right[j]) ? right[j] : 0.0f;
            for (std::uint32_t rotor = 0; rotor < 2; ++rotor)
            {
                const RotorPoint q = NextRotorPoint(rotor == 0 ? state.lowLfo : state.highLfo);
                const double k = rotor == 0 ? kLow : kHigh;
                // tl and tr are the distances from the point (s, c) to (-1, -distance) and (1,
                // -distance), in samples. At s 0, c 1 and distance 1.1 both are 2.33 units, or
                // 88.7 samples with the 38.1 above.
                const double tl = std::sqrt((q.s + 1.0) * (q.s + 1.0) + (q.c + distance) * (q.c + distance)) * k;
                const double tr = std::sqrt((1.0 - q.s) * (1.0 - q.s) + (q.c + distance) * (q.c + distance)) * k;
                const std::uint32_t o = rotor * 4;
                // Reads come before the writes, so a delay of 1 is the previous frame. The left
                // output takes the left input over tl and the right input over tr; the right
                // output swaps the two paths.
                bands[rotor * 2][j] = lines.Read(o, tl) + lines.Read(o + 1, tr);
                bands[rotor * 2 + 1][j] = lines.Read(o + 2, tr) + lines.Read(o + 3, tl);
                lines.Write(o, a);
                lines.Write(o + 1, b);
                lines.Write(o + 2, a);
                lines.Write(o + 3, b);
            }
            // All eight lines share one write index, so it moves once per frame, after both rotors
            // have written.
            lines.Advance();
        }
        SvfSection::ProcessPair(state.lowBand[0], bands[0].data(), state.lowBand[1], bands[1].data(), n);
        SvfSection::ProcessPair(state.highBand[0], bands[2].data(), state.highBand[1], bands[3].data(), n);
        // Second-order low-pass and high-pass at Q 0.5 are in opposite phase at the crossover
        // (their sum nulls there); the difference is an all-pass.
        for (std::uint32_t j = 0; j < n; ++j)
        {
            // For a signal common to both bands the difference is (1 - s) / (1 + s) in the
            // analogue prototype: full level at every frequency, lows upright and highs inverted.
            left[j] = bands[0][j] - bands[2][j];
            right[j] = bands[1][j] - bands[3][j];
        }
    }
}

} // namespace qel
