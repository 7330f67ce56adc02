/*
 * Registers the Maximizer element with its eight parameters and holds audio at a ceiling by
 * working out one gain curve for all processed channels and multiplying it into the delayed
 * signal. Setters store values in MaximizerState; ProcessAudio reads them once a block and keeps
 * its running memory in a Dsp, which the shared state owns and a voice copy borrows. Prepare has
 * to supply that Dsp first: a state without one leaves the buffers untouched. Memory is sized for
 * the longest look-ahead, so a changed setting moves windows inside storage that already exists.
 */
#include "effects/dynamics/Maximizer.h"

#include "effects/dynamics/DynamicsSupport.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/VectorOps.h"

#include <algorithm>
#include <memory>
#include <new>
#include <cmath>
#include <limits>

QEL_REGISTER_ELEMENT(Maximizer, &qel::ElementTypeRegistration::CreateNamed<qel::Maximizer>)

namespace qel
{
namespace
{

std::uint32_t RegisterMaximizerFloat(const char* name, const char* displayName, float min, float max,
                                     ParameterUnit unit, float defaultValue, bool logMapped = false)
{
    // Stays null for a linear parameter. A null displayName skips SetDisplayName further down.
    ParameterDescription<float>::MapperPointer mapper;
    if (logMapped)
        mapper = std::make_shared<LogMapper>(min, max, 0.0f);
    ParameterDescription<float> description(name, min, max, unit, logMapped ? 7 : 0, mapper,
                                            ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    if (displayName != nullptr)
        description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

MaximizerParameterIds RegisterMaximizerParameters()
{
    MaximizerParameterIds ids{};
    // The defaults in this list repeat the initial values of MaximizerState's fields, so the two
    // have to change together; otherwise a new element would start away from its declared default.
    ids.threshold = RegisterMaximizerFloat("Threshold", nullptr, -40.0f, 0.0f, ParameterUnit::Decibels, -6.0f);
    ids.attack = RegisterMaximizerFloat("Attack", nullptr, 0.0f, 20.0f, ParameterUnit::MilliSeconds, 0.0f);
    // LookaheadFrames clamps to the same 1 to 20 ms, and SizeMaximizer and ReserveVoiceCopies size
    // for 20 ms. A wider range has to be carried into those places too.
    ids.lookahead = RegisterMaximizerFloat("Lookahead", nullptr, 1.0f, 20.0f, ParameterUnit::MilliSeconds, 2.0f);
    ids.release = RegisterMaximizerFloat("Release", nullptr, 0.1f, 1000.0f, ParameterUnit::MilliSeconds, 10.0f, true);
    ids.ceiling = RegisterMaximizerFloat("Ceiling", nullptr, -20.0f, 0.0f, ParameterUnit::Decibels, -0.1f);
    ids.knee = RegisterMaximizerFloat("Knee", nullptr, 0.0f, 10.0f, ParameterUnit::Decibels, 0.0f);
    ids.releaseBlend =
        RegisterMaximizerFloat("ReleaseBlend", "Release Blend", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.1f);
    ids.slewRate = RegisterMaximizerFloat("SlewRate", "Slew Rate", 0.0f, 200.0f, ParameterUnit::MilliSeconds, 20.0f);
    return ids;
}

// Binding a reference at namespace scope runs the registration during static initialisation,
// without waiting for a first Maximizer.
[[maybe_unused]] const MaximizerParameterIds& maximizerIdsRegisteredAtStart = Maximizer::Ids();

constexpr float kLargest = std::numeric_limits<float>::max();
// exp(-ln 3 / n) applied n times leaves one third, so attack and release are the times in which
// the distance to the target shrinks to a third.
constexpr double kLn3 = 1.0986122886681098;

} // namespace

// Copies the set values but not dsp, so a copy never shares its source's delay lines or gain
// memory. A new parameter has to be added to this list, or voices would play it at its default.
MaximizerState::MaximizerState(const MaximizerState& other) noexcept
    : ProcessingElementState(other), threshold(other.threshold), attack(other.attack), release(other.release),
      ceiling(other.ceiling), knee(other.knee), releaseBlend(other.releaseBlend), slewRate(other.slewRate),
      lookahead(other.lookahead)
{
}

MaximizerState::~MaximizerState() = default;

// Truncating half the length and then doubling keeps L even, so L / 2 is a whole length for the
// two averages: 1 ms at 44.1 kHz gives trunc(22.05) = 22 and L = 44.
std::int32_t MaximizerState::LookaheadFrames(float rate, float lookaheadMs) noexcept
{
    const float ms = ClampForUse(lookaheadMs, 1.0f, 20.0f);
    return 2 * static_cast<std::int32_t>(rate * 0.0005f * ms);
}

void MaximizerState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    // Comes first because the steps below read the rate and block size back from the state.
    ProcessingElementState::Prepare(blockSize, sampleRate);
    if (dsp.IsBorrowed())
    {
        Reset(); // a voice starts from rest, at its own look-ahead
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    SizeMaximizer(dsp.MakeOwn(), blockSize, sampleRate);
    ResetGainPath();
    ReserveVoiceCopies();
}

void MaximizerState::SizeMaximizer(Dsp& d, std::uint16_t blockSize, float sampleRate)
{
    // At 48 kHz this is 960 frames, with 480 for each average. The floor of 2 keeps the averages
    // at one entry or more when the rate is zero or tiny.
    const auto capacity = static_cast<std::uint32_t>(std::max(LookaheadFrames(sampleRate, 20.0f), 2));
    d.maximum.Reserve(capacity);
    for (auto& average : d.averages)
        average.Reserve(capacity / 2);
    // At least 1, because ProcessAudio advances by chunk and would never finish with 0.
    d.chunk = std::clamp<std::uint32_t>(blockSize, 1u, kMaxChunk);
    for (auto& line : d.lines)
    {
        line.SetInterpolation(DelayInterpolation::None);
        line.SetSize(d.chunk, 2 * std::max(capacity, d.chunk));
    }
    d.gains.assign(d.chunk, 1.0f);
}

void MaximizerState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const std::uint16_t blockSize = GetBlockSize();
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    // Every channel's line of twice the longest look-ahead (20 ms), the maximum and the averages.
    const auto capacity = static_cast<std::size_t>(std::max(LookaheadFrames(rate, 20.0f), 2));
    // An estimate for GetVoiceCopyCount: capacity + blockSize is no smaller than the larger of the
    // two, so it covers the line length that SizeMaximizer asks for.
    const std::size_t bytes = (kMaxChannels * 2 * (capacity + blockSize) + 4 * capacity) * sizeof(float);
    // Before a rate is known the count is 0, so a call from OnVoiceCopiesChanged ahead of Prepare
    // makes nothing.
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(bytes) : 0;
    dsp.Reserve(count, [&] {
        auto made = std::make_unique<Dsp>();
        SizeMaximizer(*made, blockSize, rate);
        return made;
    });
}

void MaximizerState::Reset() noexcept
{
    if (dsp.Get() == nullptr)
        return;
    for (auto& line : dsp.Get()->lines)
        line.Clear();
    ResetGainPath();
}

// Needs a Dsp; Reset checks for one and Prepare has just made it. The delay lines are left alone
// here, which is how Prepare keeps their audio while Reset silences it.
void MaximizerState::ResetGainPath() noexcept
{
    dsp.Get()->maximum.Clear();
    for (auto& average : dsp.Get()->averages)
        average.Clear();
    dsp.Get()->y1 = dsp.Get()->y2 = dsp.Get()->y = 0.0f;
    dsp.Get()->slewValue = 0.0f;
    UpdateLookahead(GetSampleRate(), true);
}

// Called unforced at each block, where an unchanged L costs one comparison. ProcessAudio then
// takes its delay from lookaheadFrames, so the delay and the windows agree for the whole block
// even if the setting moves meanwhile.
void MaximizerState::UpdateLookahead(float rate, bool force) noexcept
{
    const std::int32_t frames = LookaheadFrames(rate, lookahead.Load());
    if (! force && frames == dsp.Get()->lookaheadFrames)
        return;
    dsp.Get()->lookaheadFrames = frames;
    dsp.Get()->maximum.SetWindow(static_cast<std::uint32_t>(std::max(frames, 1)));
    for (auto& average : dsp.Get()->averages)
        average.SetLength(static_cast<std::uint32_t>(std::max(frames / 2, 1)));
}

//==================================================================================================

const MaximizerParameterIds& Maximizer::Ids()
{
    // A function-local static registers once, on the first call, whichever caller comes first.
    static const MaximizerParameterIds ids = RegisterMaximizerParameters();
    return ids;
}

Maximizer::Maximizer(const String& instanceName) : BasicProcessingElement("Maximizer", instanceName)
{
    SetStates(std::make_unique<MaximizerState>(*this), std::make_unique<MaximizerState>(*this));
    // Ids() has to run before the FindFloat calls, whose results are dereferenced unchecked.
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    using S = MaximizerState;
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.threshold, &Maximizer::Set<&S::threshold>, &Maximizer::Get<&S::threshold>));
    floats.push_back(bind(ids.attack, &Maximizer::Set<&S::attack>, &Maximizer::Get<&S::attack>));
    floats.push_back(bind(ids.lookahead, &Maximizer::Set<&S::lookahead>, &Maximizer::Get<&S::lookahead>));
    floats.push_back(bind(ids.release, &Maximizer::Set<&S::release>, &Maximizer::Get<&S::release>));
    floats.push_back(bind(ids.ceiling, &Maximizer::Set<&S::ceiling>, &Maximizer::Get<&S::ceiling>));
    floats.push_back(bind(ids.knee, &Maximizer::Set<&S::knee>, &Maximizer::Get<&S::knee>));
    floats.push_back(bind(ids.releaseBlend, &Maximizer::Set<&S::releaseBlend>, &Maximizer::Get<&S::releaseBlend>));
    floats.push_back(bind(ids.slewRate, &Maximizer::Set<&S::slewRate>, &Maximizer::Get<&S::slewRate>));
    AddParameters("Maximizer", std::move(floats));
}

std::uint32_t Maximizer::GetLatencySamples() const noexcept
{
    // Reads the shared state's setting, so the reported latency follows a setter at once, before
    // the next block applies it.
    const auto& state = *static_cast<const MaximizerState*>(GetSharedState());
    return static_cast<std::uint32_t>(MaximizerState::LookaheadFrames(GetSampleRate(), state.lookahead.Load()));
}

std::uint32_t Maximizer::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = Ids();
    // The position in this array is the generic parameter number, so reordering it would redirect
    // existing references. An id that comes back unchanged goes on to the base class.
    const std::array<std::uint32_t, 4> targets{ids.threshold, ids.ceiling, ids.lookahead, ids.release};
    const std::uint32_t mapped = MapGenericParameterId(parameterId, ElementParameterIds::Get().GenericBase(), targets);
    return mapped != parameterId ? mapped : BasicProcessingElement::MapParameterId(parameterId);
}

std::uint32_t Maximizer::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    return rate > 0.0f ? static_cast<std::uint32_t>(rate) : 0u;
}

void Maximizer::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                             float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<MaximizerState&>(base);
    MaximizerState::Dsp* const dsp = state.GetDsp();
    const std::uint32_t count = std::min(GetChannelCount(), MaximizerState::kMaxChannels);
    if (dsp == nullptr || numFrames == 0)
        return;
    const double fs = GetSampleRate();
    state.UpdateLookahead(static_cast<float>(fs), false);

    const float slew = state.slewRate.Load();
    // The slew rate is the time for a fall of 10 dB: 20 ms at 48 kHz allows 10000 / 960000 =
    // 0.0104 dB a sample, or 10 dB in 960 samples. Zero removes the limit and avoids the division.
    const float largestFall = slew > 0.0f ? static_cast<float>(10000.0 / (fs * slew)) : kLargest;
    const auto na = static_cast<float>(fs * 0.001 * state.attack.Load());
    const auto nr = static_cast<float>(fs * 0.001 * state.release.Load());
    // A coefficient of 0 makes the smoother jump straight to its input, which is what a time of 0
    // ms means.
    const float ca = na > 0.0f ? static_cast<float>(std::exp(-kLn3 / na)) : 0.0f;
    const float cr = nr > 0.0f ? static_cast<float>(std::exp(-kLn3 / nr)) : 0.0f;
    // The second release is a hundred times slower than the first; releaseBlend mixes the two.
    const float crs = nr > 0.0f ? static_cast<float>(std::exp(-(kLn3 / 100.0) / nr)) : 0.0f;
    const float blend = state.releaseBlend.Load();
    const float t = state.threshold.Load();
    const float k = state.knee.Load();
    const float ceiling = state.ceiling.Load();
    // With threshold -6 and ceiling -0.1 the shift is -6.1: a quiet sample, lifted to -6 by the
    // curve, becomes 0.1 and a 0 dB peak becomes 6.1. Added back after the maximum, it yields
    // gains of 5.9 dB and -0.1 dB. The resting value thus lies near the zero that ResetGainPath
    // writes.
    const float shift = t + ceiling;
    const auto delay = static_cast<float>(dsp->lookaheadFrames);

    for (std::uint32_t start = 0; start < numFrames; start += dsp->chunk)
    {
        const std::uint32_t n = std::min(dsp->chunk, numFrames - start);
        float* const g = dsp->gains.data();
        for (std::uint32_t i = 0; i < n; ++i)
        {
            // The floor keeps log10 away from zero and puts silence at -200 dB. The loudest
            // channel sets the level, so every processed channel gets the same gain and the stereo
            // image stays put.
            float level = 1e-10f;
            for (std::uint32_t c = 0; c < count; ++c)
                level = std::max(level, std::fabs(channels[c][start + i]));
            float lev = 20.0f * std::log10(level);
            if (! std::isfinite(lev))
                lev = -200.0f; // an infinite sample reads as silence: it would leave NaN in the smoother
            if (k > 0.0f)
            {
                // The parabola meets both neighbours: at t - k it gives t, at t + k it gives t +
                // k. With t = -6 and k = 4, a level of -6 reads as -5.
                if (lev < t - k)
                    lev = t;
                else if (lev < t + k)
                    lev = t + (lev - t + k) * (lev - t + k) / (4.0f * k);
            }
            else
                lev = std::max(lev, t);
            lev -= shift;
            const float d = lev - dsp->slewValue;
            // Rises pass in full, so a peak is never held back; falls are cut to largestFall a
            // sample.
            dsp->slewValue += d < 0.0f ? std::max(d, -largestFall) : std::min(kLargest, d);
            const float u = dsp->slewValue;
            // The direction is judged against the blended output of the previous sample, and both
            // followers then take the same branch.
            if (u >= dsp->y)
            {
                dsp->y1 = (dsp->y1 - u) * ca + u;
                dsp->y2 = (dsp->y2 - u) * ca + u;
            }
            else
            {
                dsp->y1 = (dsp->y1 - u) * cr + u;
                dsp->y2 = (dsp->y2 - u) * crs + u;
            }
            dsp->y = dsp->y1 + (dsp->y2 - dsp->y1) * blend;
            // The maximum works in dB and keeps a peak in force while its delayed audio is still
            // on the way.
            const float held = dsp->maximum.Push(dsp->y) + shift;
            float gain = std::pow(10.0f, (ceiling - held) * 0.05f);
            // Two averages of L / 2 in series spread a step over L - 1 samples, turning the
            // maximum's jumps into smooth ramps. They average the linear gain, not the dB value.
            for (auto& average : dsp->averages)
                gain = average.Push(gain);
            g[i] = gain;
        }
        for (std::uint32_t c = 0; c < count; ++c)
        {
            PhantomDelay& line = dsp->lines[c];
            float* const x = channels[c] + start;
            // Written before it is read, because Read overwrites x and because a chunk can be
            // longer than the delay: with 512 frames and a delay of 88, most of the output comes
            // from this same chunk.
            line.Write(x, n);
            line.Read(x, n, delay, delay);
            line.Advance(n);
            VecMul(n, g, x);
        }
    }
}

//==================================================================================================

ElementState* MaximizerState::CloneInto(BlockArena& arena) const
{
    // Processing comes from the shared state's reserve, while the values copied below are those of
    // this object, which may be another state.
    const auto* shared = static_cast<const MaximizerState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> MaximizerState* {
            // An arena without room gives nullptr, and no copy is constructed.
            void* memory = arena.Allocate(sizeof(MaximizerState));
            return memory != nullptr ? new (memory) MaximizerState(*this) : nullptr;
        },
        &MaximizerState::dsp);
}

void Maximizer::OnVoiceCopiesChanged()
{
    static_cast<MaximizerState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
