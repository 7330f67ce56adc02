#include "effects/filters/XpanderFilter.h"

#include "dsp/Crossover.h"
#include "dsp/LadderLoop.h"
#include "effects/filters/FilterParameters.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

QEL_REGISTER_ELEMENT(XpanderFilter, &qel::ElementTypeRegistration::CreateNamed<qel::XpanderFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const auto& xpanderIdsRegisteredAtStart = XpanderFilter::Ids();

using Modes = std::array<XpanderFilter::ModeEntry, XpanderFilter::modeCount>;

constexpr Modes modeTable { {
    { "LP1", { 0, 1, 0, 0, 0 } },
    { "LP2", { 0, 0, 1, 0, 0 } },
    { "LP3", { 0, 0, 0, 1, 0 } },
    { "LP4", { 0, 0, 0, 0, 1 } },
    { "HP1", { 1, -1, 0, 0, 0 } },
    { "HP2", { 1, -2, 1, 0, 0 } },
    { "HP3", { 1, -3, 3, -1, 0 } },
    { "HP4", { 1, -4, 6, -4, 1 } },
    { "BP2", { 0, 2, -2, 0, 0 } },
    { "BP4", { 0, 0, 4, -8, 4 } },
    { "N2", { 1, -2, 2, 0, 0 } },
    { "N4", { 1, -4, 8, -8, 4 } },
    { "AP3", { 1, -3, 6, -4, 0 } },
    { "A3L1", { 0, 1, -3, 6, -4 } },
    { "PK2", { -1, 2, 0, 0, 0 } },
    { "PK4", { 1, -4, 4, 0, 0 } },
    { "L3H1", { 0, 0, 0, 1, -1 } },
    { "L1H3", { 0, 1, -3, 3, -1 } },
    { "H2L1", { 0, 1, -2, 1, 0 } },
    { "L2H1", { 0, 0, 1, -1, 0 } },
    { "N2L1", { 0, -1, 2, 0, 0 } },
    { "N2L2", { 0, 0, 1, -2, 2 } },
    { "N2H2", { 1, -4, 7, -6, 2 } },
    { "H1N2L1", { 0, 4, -12, 16, -8 } },
    { "NP2", { 1, -1, 1, 0, 0 } },
    { "NP4", { 1, 0, -1, 2, -1 } },
    { "N2P2T", { -1, 4, -5.25f, 2.5f, 0 } },
    { "N2L2T", { 0, 0, 4, -8, 5 } },
    { "N2H2T", { 1, -4, 6.25f, -4.5f, 1.25f } },
    { "N2H1L1T", { 0, 2, -6, 6.5f, -2.5f } },
    { "P2N2T", { -0.25f, 1, -2.25f, 2.5f, 0 } },
    { "L2N2T", { 0, 0, 0.25f, -0.5f, 1.25f } },
    { "H2N2T", { 1, -4, 10, -12, 5 } },
    { "H1L1N2T", { 0, 0.5f, -1.5f, 3.5f, -2.5f } },
    { "N2P2N2T", { 1, -4, 10.25f, -12.5f, 6.25f } },
    { "N2N2AT", { 0.25f, -1, 2.75f, -3.5f, 2.5f } },
    { "N2N2BT", { 1, -4, 7.25f, -6.5f, 2.5f } },
} };

constexpr int lp4 = 3;

std::uint32_t RegisterNamedInt(const char* name, const char* displayName, int defaultValue, std::vector<String> texts,
                               ParameterScope scope)
{
    ParameterDescription<int> description(name, defaultValue, 0, static_cast<int>(texts.size()) - 1,
                                          ParameterUnit::Generic, 4, ParameterAccess::ReadWrite, scope);
    description.SetValueToTextFunction([texts](const Element*, int value) {
        return value >= 0 && static_cast<std::size_t>(value) < texts.size() ? texts[static_cast<std::size_t>(value)]
                                                                             : String("");
    });
    description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterInt(description);
}

XpanderFilter::ParameterIds RegisterXpanderParameters()
{
    XpanderFilter::ParameterIds ids {};
    auto& registry = ParameterRegistry::GetInstance();
    std::vector<String> modeNames;
    for (const auto& entry : modeTable)
        modeNames.emplace_back(entry.name);
    ids.mode = RegisterNamedInt("Mode", "Mode", lp4, modeNames, ParameterScope::State);
    ids.drive = registry.RegisterFloat(ParameterDescription<float>("Drive", -20.0f, 20.0f, ParameterUnit::Decibels, 0,
                                                                   nullptr, ParameterAccess::ReadWrite,
                                                                   ParameterScope::State, 0.0f));
    ids.distortionType = RegisterNamedInt("DistortionType", "Distortion Type", 0,
                                          { "Soft Sat", "Hard Clip", "Linear" }, ParameterScope::Element);
    ParameterDescription<float> fat("Fat", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                    ParameterAccess::ReadWrite, ParameterScope::State, 1.0f);
    fat.SetDisplayName("Boost");
    ids.fat = registry.RegisterFloat(fat);
    ids.algorithm = RegisterNamedInt("Algorithm", "Algorithm", 0, { "I", "II" }, ParameterScope::State);
    ids.oversampling = RegisterNamedInt("Oversampling", "Oversampling", 1, { "1x", "2x" }, ParameterScope::Element);
    return ids;
}

// The loop shapers and the output gain that undoes each one's gain at the drive.
enum Shaper
{
    softSat = 0,
    hardClip = 1,
    linear = 2
};

template <int Type>
[[nodiscard]] inline float Shape(float u) noexcept
{
    if constexpr (Type == softSat)
        return u * (27.0f + u * u) / (27.0f + 9.0f * u * u);
    else if constexpr (Type == hardClip)
        return std::clamp(u, -1.0f, 1.0f);
    else
    {
        const float v = (u * 0.001f) * (u * 0.001f);
        return u * (27.0f + v) / (27.0f + 9.0f * v);
    }
}

/** The shaper's gain at the drive, Shape(d) / d: what the ladder's signal is of the input. */
[[nodiscard]] float LoopLevel(int type, float d) noexcept
{
    if (type == softSat)
        return (d * d + 27.0f) / (9.0f * d * d + 27.0f);
    if (type == hardClip)
        return std::clamp(d, -1.0f, 1.0f) / d;
    const float v = (d * 0.001f) * (d * 0.001f);
    return (v + 27.0f) / (9.0f * v + 27.0f);
}

[[nodiscard]] float OutputGain(int type, float d) noexcept
{
    if (type == softSat)
        return (9.0f * d * d + 27.0f) / ((d * d + 27.0f) * d);
    if (type == hardClip)
        return 1.0f / std::clamp(d, -1.0f, 1.0f);
    const float v = (d * 0.001f) * (d * 0.001f);
    return (9.0f * v + 27.0f) / ((v + 27.0f) * d);
}

struct Ladder
{
    float g, k, f;
    std::array<float, 5> w;
    bool lowPass4;
};

template <int Type>
void RunAlgorithmOne(XpanderFilterState::Channel& record, const Ladder& l, float* x, std::uint32_t n) noexcept
{
    const float a = l.g * 0.7692308f;
    const float b = l.g * 0.23076925f;
    const float pole = 1.0f - l.g;
    auto [s1, s2, s3, s4] = record.memory;
    float last = record.lastOutput;
    auto [y1, y2, y3, y4] = record.stages;
    float input = record.outputs[0];
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const float u = Shape<Type>(l.f * x[i] - l.k * last);
        input = u;
        y1 = a * u + s1;
        y2 = a * y1 + s2;
        y3 = a * y2 + s3;
        y4 = a * y3 + s4;
        x[i] = l.lowPass4 ? y4 : l.w[0] * u + l.w[1] * y1 + l.w[2] * y2 + l.w[3] * y3 + l.w[4] * y4;
        s1 = pole * y1 + b * u;
        s2 = pole * y2 + b * y1;
        s3 = pole * y3 + b * y2;
        s4 = pole * y4 + b * y3;
        last = y4;
    }
    record.memory = { s1, s2, s3, s4 };
    record.lastOutput = last;
    record.stages = { y1, y2, y3, y4 };
    record.outputs = { input, y1, y2, y3, y4 };
}

template <int Type>
void RunAlgorithmTwo(XpanderFilterState::Channel& record, const Ladder& l, float* x, std::uint32_t n) noexcept
{
    const float h = l.g / 2.0f;
    const float gs = h / (1.0f + h);
    const float m = (1.0f - h) / (1.0f + h);
    const double g4 = double(gs) * gs * gs * gs;
    const float j = static_cast<float>(1.0 / (1.0 + double(l.k) * g4));
    auto [s1, s2, s3, s4] = record.stages;
    auto [y0, y1, y2, y3, y4] = record.outputs;
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const float sigma = ((s1 * gs + s2) * gs + s3) * gs + s4;
        y0 = j * Shape<Type>(l.f * x[i] - l.k * sigma);
        y1 = gs * y0 + s1;
        y2 = gs * y1 + s2;
        y3 = gs * y2 + s3;
        y4 = gs * y3 + s4;
        x[i] = l.lowPass4 ? y4 : l.w[0] * y0 + l.w[1] * y1 + l.w[2] * y2 + l.w[3] * y3 + l.w[4] * y4;
        s1 = m * y1 + gs * y0;
        s2 = m * y2 + gs * y1;
        s3 = m * y3 + gs * y2;
        s4 = m * y4 + gs * y3;
    }
    record.stages = { s1, s2, s3, s4 };
    record.outputs = { y0, y1, y2, y3, y4 };
}

// The states the other algorithm would hold had it given the same last outputs: each one's own
// state update applied to them.
void StatesForAlgorithmOne(XpanderFilterState::Channel& record, float g) noexcept
{
    const float b = g * 0.23076925f;
    for (std::size_t k = 0; k < 4; ++k)
    {
        record.memory[k] = (1.0f - g) * record.outputs[k + 1] + b * record.outputs[k];
        record.stages[k] = record.outputs[k + 1];
    }
    record.lastOutput = record.outputs[4];
}

void StatesForAlgorithmTwo(XpanderFilterState::Channel& record, float g) noexcept
{
    const float h = g / 2.0f;
    const float gs = h / (1.0f + h);
    const float m = (1.0f - h) / (1.0f + h);
    for (std::size_t k = 0; k < 4; ++k)
        record.stages[k] = m * record.outputs[k + 1] + gs * record.outputs[k];
}

using LadderRun = void (*)(XpanderFilterState::Channel&, const Ladder&, float*, std::uint32_t) noexcept;

[[nodiscard]] LadderRun LadderFor(int algorithm, int type) noexcept
{
    constexpr LadderRun one[] = { &RunAlgorithmOne<softSat>, &RunAlgorithmOne<hardClip>, &RunAlgorithmOne<linear> };
    constexpr LadderRun two[] = { &RunAlgorithmTwo<softSat>, &RunAlgorithmTwo<hardClip>, &RunAlgorithmTwo<linear> };
    return algorithm == 1 ? two[type] : one[type];
}

[[nodiscard]] bool IsFinite(const XpanderFilterState::Channel& c) noexcept
{
    float sum = c.lastOutput;
    for (int i = 0; i < 4; ++i)
        sum += c.memory[std::size_t(i)] + c.stages[std::size_t(i)];
    return std::isfinite(sum);
}

/** "I"'s recursion over its memories s1 to s4 and the last output, linear (the shaper's slope at
    rest is 1) and with zero input, row by row: the response of one frame to each alone. */
[[nodiscard]] StateEnergy<5>::Matrix LadderOneMatrix(float g, float k) noexcept
{
    const double a = double(g) * 0.7692308, b = double(g) * 0.23076925, pole = 1.0 - double(g);
    StateEnergy<5>::Matrix m {};
    for (std::size_t j = 0; j < 5; ++j)
    {
        double s[5] {};
        s[j] = 1.0;
        const double u = -double(k) * s[4];
        const double y1 = a * u + s[0];
        const double y2 = a * y1 + s[1];
        const double y3 = a * y2 + s[2];
        const double y4 = a * y3 + s[3];
        const double next[5] { pole * y1 + b * u, pole * y2 + b * y1, pole * y3 + b * y2, pole * y4 + b * y3, y4 };
        for (std::size_t i = 0; i < 5; ++i)
            m[i * 5 + j] = next[i];
    }
    return m;
}

// Frames per pass through the stack buffer of the oversampled ladder.
constexpr std::uint32_t xpanderChunkFrames = 256;
} // namespace

//==================================================================================================
ElementState* XpanderFilterState::CloneInto(BlockArena& arena) const
{
    auto* copy = CloneAtRest(arena, *this, &XpanderFilterState::channels, &XpanderFilterState::upsamplers,
                             &XpanderFilterState::downsamplers);
    copy->effectiveRate = GetProcessingElement().GetSampleRate();
    copy->weights = modeTable[lp4].weights;
    return copy;
}

void XpanderFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    if (sampleRate > 0.0f)
        for (std::size_t c = 0; c < maxChannels; ++c)
        {
            // At 40 kHz and below the edge lies beyond what a half-band stage can serve: the
            // oversampler holds it at its highest.
            upsamplers[c].Design(20000.0 / sampleRate, 80.0);
            downsamplers[c].Design(20000.0 / sampleRate, 80.0);
        }
    Reset();
    static_cast<XpanderFilter&>(GetProcessingElement()).UpdateCoefficients(*this);
}

void XpanderFilterState::Reset() noexcept
{
    ClearEach(channels);
    for (auto& o : upsamplers)
        o.Reset();
    for (auto& o : downsamplers)
        o.Reset();
}

//==================================================================================================
const XpanderFilter::ParameterIds& XpanderFilter::Ids()
{
    static const ParameterIds ids = RegisterXpanderParameters();
    return ids;
}

const std::array<XpanderFilter::ModeEntry, XpanderFilter::modeCount>& XpanderFilter::Modes()
{
    return modeTable;
}

XpanderFilter::XpanderFilter(const String& instanceName)
    : FilterEffect("XpanderFilter", instanceName, KeyTracking::followsNote, LegacyFreq::asRead)
{
    SetStates(std::make_unique<XpanderFilterState>(*this), std::make_unique<XpanderFilterState>(*this));
    const auto& shared = RegisterFilterParameters();
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats = MakeFreqQKeyTrackingInfos();
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.drive), *this, &XpanderFilter::SetDrive, &XpanderFilter::GetDrive));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.fat), *this, &XpanderFilter::SetFat, &XpanderFilter::GetFat));
    ParameterInfoList<int> ints;
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.mode), *this, &XpanderFilter::SetMode, &XpanderFilter::GetMode));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.distortionType), *this, &XpanderFilter::SetDistortionType,
                                     &XpanderFilter::GetDistortionType));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.algorithm), *this, &XpanderFilter::SetAlgorithm,
                                     &XpanderFilter::GetAlgorithm));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.oversampling), *this, &XpanderFilter::SetOversampling,
                                     &XpanderFilter::GetOversampling));
    AddParameters("XpanderFilter", std::move(floats), {}, std::move(ints));
    SetGenericIds({ ids.mode, shared.freq, shared.q, shared.keyTracking, ids.drive, ids.distortionType, ids.fat,
                    ids.algorithm, ids.oversampling });
}

void XpanderFilter::SetMode(XpanderFilterState& state, int value) noexcept
{
    state.mode.Store(value);
    state.dirty.Raise();
}

void XpanderFilter::SetDrive(XpanderFilterState& state, float decibels) noexcept
{
    state.drive.Store(std::pow(10.0f, decibels * 0.05f));
}

float XpanderFilter::GetDrive(const XpanderFilterState& state) const noexcept
{
    return 20.0f * std::log10(state.drive.Load());
}

void XpanderFilter::SetAlgorithm(XpanderFilterState& state, int value) noexcept
{
    state.algorithm.Store(value);
    state.dirty.Raise();
}

std::uint32_t XpanderFilter::GetParameterIdByName(const char* name) const
{
    if (const std::uint32_t id = FilterEffect::GetParameterIdByName(name))
        return id;
    if (name != nullptr && std::strcmp(name, "Q") == 0)
        return RegisterFilterParameters().q;
    if (name != nullptr && std::strcmp(name, "Freq") == 0)
        return RegisterFilterParameters().freq;
    return 0;
}

bool XpanderFilter::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    const bool result = FilterEffect::ReadProperties(xml, version);
    if (const auto type = XmlGetOptionalInt(&xml, "DistorsionType"))
        SetIntParameter(Ids().distortionType, *type);
    return result;
}

std::uint32_t XpanderFilter::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    return rate > 0.0f ? static_cast<std::uint32_t>(rate) : 0;
}

void XpanderFilter::UpdateCoefficients(XpanderFilterState& state) const noexcept
{
    state.dirty.Take();
    ++state.updates;
    const float base = GetSampleRate();
    if (! (base > 0.0f))
        return;
    const int algorithm = state.algorithm.Load() == 1 ? 1 : 0;
    const int setting = oversampling.Load();
    state.designedOversampling = setting;
    state.oversamplingActive = (algorithm == 0 && base <= 48000.0f) || setting == 1;
    const float r = state.oversamplingActive ? 2.0f * base : base;
    state.effectiveRate = r;
    const float fc = state.GetTrackedFrequency();
    const float q = state.q.Load();
    float loopGain = q;
    const bool switched = state.designedAlgorithm >= 0 && state.designedAlgorithm != algorithm;
    const float oldG = state.g, oldLoopGain = state.loopGain;
    std::array<std::array<double, 5>, FilterEffectState::maxChannels> before {};
    for (std::size_t c = 0; c < before.size(); ++c)
    {
        const auto& channel = state.channels[c];
        before[c] = { channel.memory[0], channel.memory[1], channel.memory[2], channel.memory[3], channel.lastOutput };
    }
    state.designedAlgorithm = algorithm;
    if (algorithm == 1)
    {
        state.g = static_cast<float>(2.0 * std::tan(std::numbers::pi * std::min(double(fc / r), 0.499)));
        if (switched)
            for (auto& channel : state.channels)
                StatesForAlgorithmTwo(channel, state.g);
    }
    else
    {
        const double e = std::min(double(fc / r), 0.5);
        const double w = 2.0 * std::numbers::pi * e;
        const float g = static_cast<float>(6.2153273 * e - 0.4242 * w * w + 0.1381 * w * w * w - 0.0202 * w * w * w * w);
        loopGain = static_cast<float>(q * (1.0029 + 0.33049557 * e - 0.0926 * w * w + 0.0218 * w * w * w));
        // The stage memories follow the new g, so the stage outputs stay continuous.
        const float ratio = state.g > 0.0f ? g / state.g : 1.0f;
        for (auto& channel : state.channels)
            if (switched)
                StatesForAlgorithmOne(channel, g);
            else
                for (std::size_t k = 0; k < 4; ++k)
                    channel.memory[k] = channel.stages[k] + (channel.memory[k] - channel.stages[k]) * ratio;
        state.g = g;
    }
    if (distortionType.Load() == linear && fc > 20000.0f)
        loopGain *= 1.0f + (20000.0f - std::min(r / 2.0f, fc)) / (r / 2.0f);
    if (algorithm == 0)
    {
        // The one-sample-late loop of "I" turns positive at half the rate, where each stage
        // passes (a - b) / (1 + pole) = 0.54 g / (2 - g): with the cut-off near the top of the
        // range (g above 1.13) the resonance would take it past unity there, and the ladder would
        // ring at half the rate at the shaper's limit, unheard through the half-band stages but
        // kept in every memory. The loop gain is held below that.
        const double stage = 0.53846154 * double(state.g) / (2.0 - double(state.g));
        const double limit = 0.95 / (4.0 * stage * stage * stage * stage);
        // The resonance compensation's fit put the loop gain up to 2.4 % beyond the ladder's own
        // stability limit at full resonance between 0.14 and 0.38 of its rate (a pole at 1.0017 at
        // 0.25), where a held ladder grew without end: it is held at 0.998 of that limit.
        const double g = state.g;
        const double resonance = 0.25 * LadderLoopFeedbackLimit(g * 0.7692308, g * 0.23076925, g - 1.0,
                                                                2.0 * std::numbers::pi * std::min(double(fc / r), 0.5));
        if (double(loopGain) > std::min(limit, 0.998 * resonance))
            loopGain = static_cast<float>(std::min(limit, 0.998 * resonance));
    }
    state.loopGain = loopGain;
    const int mode = std::clamp(state.mode.Load(), 0, modeCount - 1);
    // Another mode reads the stage outputs through other weights, and a cut-off an octave or more
    // away meets memories another ladder shaped: at full resonance those hold a ringing the old
    // weights cancelled, which came out up to 38 times the louder setting held with every
    // parameter swapped between its ends every 16 frames. The ladder starts at rest.
    const bool restart = mode != state.designedMode || ! EdgeWithinAnOctave(state.designedCutoff, fc);
    if (restart)
        for (auto& channel : state.channels)
            channel.ClearState();
    // "I" carries its memories on, scaled down where the new ladder would give them more energy
    // than they had (StateEnergy): two resonant cut-offs within an octave alternated every other
    // frame otherwise pumped the linear ladder up (200 times the louder held at 8 kHz).
    const bool changed = state.g != oldG || loopGain != oldLoopGain || ! state.energy.IsValid();
    const auto energy = algorithm != 0 ? StateEnergy<5> {}
                        : changed      ? StateEnergy<5>::Of(LadderOneMatrix(state.g, 4.0f * loopGain))
                                       : state.energy;
    if (algorithm == 0 && changed && ! restart && ! switched)
        for (std::size_t c = 0; c < before.size(); ++c)
        {
            auto& channel = state.channels[c];
            const double after[5] { channel.memory[0], channel.memory[1], channel.memory[2], channel.memory[3],
                                    channel.lastOutput };
            const auto factor = static_cast<float>(energy.CarryFactor(state.energy, before[c].data(), after));
            if (factor != 1.0f)
                channel.Scale(factor);
        }
    state.energy = energy;
    state.designedMode = mode;
    state.designedCutoff = fc;
    state.weights = modeTable[std::size_t(mode)].weights;
    state.lowPass4 = mode == lp4;
}

void XpanderFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                 float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<XpanderFilterState&>(base);
    if (oversampling.Load() != state.designedOversampling)
        state.dirty.Raise();
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    // An out-of-table type (an older document's value is set unchecked) is held inside.
    const int type = std::clamp(distortionType.Load(), 0, 2);
    const float d = state.drive.Load();
    const float outputGain = OutputGain(type, d);
    const float k = 4.0f * state.loopGain;
    const Ladder ladder { state.g, k, 1.0f + k * state.fat.Load(), state.weights, state.lowPass4 };
    // The algorithm g was computed for, not a newer one a setter stored since.
    const LadderRun run = LadderFor(state.designedAlgorithm == 1 ? 1 : 0, type);
    const bool twice = state.oversamplingActive;
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    // The ladder's signal is the input times the drive and the shaper's gain there, which the
    // output gain undoes: with a new drive or shaper its memories take the new level, so that the
    // output carries on instead of jumping by up to the drive's range of 40 dB and ringing down.
    const float level = d * LoopLevel(type, d);
    const float rescale =
        state.loopLevel > 0.0f && std::isfinite(level / state.loopLevel) ? level / state.loopLevel : 1.0f;
    state.loopLevel = level;
    // The half-band stages hold what they last filtered, maybe long ago: they start from rest.
    if (twice && ! state.wasOversampling)
        for (std::uint32_t c = 0; c < FilterEffectState::maxChannels; ++c)
        {
            state.upsamplers[c].Reset();
            state.downsamplers[c].Reset();
        }
    state.wasOversampling = twice;
    float scratch[2 * xpanderChunkFrames];
    for (std::uint32_t c = 0; c < count; ++c)
    {
        auto& record = state.channels[c];
        if (rescale != 1.0f)
            record.Scale(rescale);
        float* const buffer = channels[c];
        if (twice)
            // Drive and output gain apply at the ladder's rate, so that the half-band stages hold
            // the signal at the level of the input and the output: a new drive does not meet
            // their memories of the old one.
            for (std::uint32_t done = 0; done < numFrames; done += xpanderChunkFrames)
            {
                const std::uint32_t m = std::min(xpanderChunkFrames, numFrames - done);
                state.upsamplers[c].Upsample(scratch, buffer + done, m, 1);
                for (std::uint32_t i = 0; i < 2 * m; ++i)
                    scratch[i] *= d;
                run(record, ladder, scratch, 2 * m);
                for (std::uint32_t i = 0; i < 2 * m; ++i)
                    scratch[i] *= outputGain;
                state.downsamplers[c].Downsample(buffer + done, scratch, m, 1);
            }
        else
        {
            for (std::uint32_t i = 0; i < numFrames; ++i)
                buffer[i] *= d;
            run(record, ladder, buffer, numFrames);
            for (std::uint32_t i = 0; i < numFrames; ++i)
                buffer[i] *= outputGain;
        }
        // A NaN sample must not stay in the ladder or the half-band stages: the channel starts afresh.
        if (! IsFinite(record) || (numFrames > 0 && ! std::isfinite(buffer[numFrames - 1])))
        {
            record.ClearState();
            state.upsamplers[c].Reset();
            state.downsamplers[c].Reset();
        }
    }
}

void XpanderFilter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    static_cast<XpanderFilterState&>(base).Reset();
}

} // namespace qel
