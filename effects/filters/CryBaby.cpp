/*
 * Runs each channel through a two-pole band-pass with a tanh in its loop, tuned by a pedal table
 * and the wah position. The setters only store values. ProcessAudio reads them once per call and
 * has Design turn them into coefficients, so nothing is cached and no redesign flag exists.
 * GetTailSamples calls the same Design on the shared state, which keeps the reported ring in step
 * with the sound. What lasts between calls is the gain ramp and two memories per channel.
 */
#include "effects/filters/CryBaby.h"

#include "effects/support/EffectTail.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

QEL_REGISTER_ELEMENT(WahWah, &qel::ElementTypeRegistration::CreateNamed<qel::CryBaby>)

namespace qel
{

const std::array<CryBaby::Model, 7> CryBaby::Models { {
    { "Default", 450.0f, 2216.0f, 8.0f, 2.0f },
    { "Cry", 464.0f, 2252.0f, 9.4f, 2.0f },
    { "CryB", 778.0f, 1498.0f, 7.64f, 3.5f },
    { "CryC", 316.0f, 1793.0f, 12.0f, 3.2f },
    { "Vox", 309.0f, 943.0f, 17.0f, 5.0f },
    { "VoxM", 355.0f, 1640.0f, 18.36f, 3.8f },
    { "CryBassHigh", 244.0f, 546.0f, 1.0f, 12.0f },
} };

namespace
{
// Binding this reference runs Ids() during static initialisation, so the parameters are registered
// even before a CryBaby is constructed. Ids() holds a function static, so whichever caller comes
// first registers them and the others reuse the ids.
[[maybe_unused]] const auto& wahIdsRegisteredAtStart = CryBaby::Ids();

std::uint32_t RegisterWahFraction(const char* name, float defaultValue)
{
    return ParameterRegistry::GetInstance().RegisterFloat(
        ParameterDescription<float>(name, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                    ParameterAccess::ReadWrite, ParameterScope::State, defaultValue));
}

CryBaby::ParameterIds RegisterWahParameters()
{
    CryBaby::ParameterIds ids {};
    auto& registry = ParameterRegistry::GetInstance();
    ids.wah = RegisterWahFraction("Wah", 0.5f);
    ids.drive = RegisterWahFraction("Drive", 0.0f);
    ids.master = registry.RegisterFloat(ParameterDescription<float>(
        "Master", 0.0f, 10.0f, ParameterUnit::LinearGain, 7, std::make_shared<LogMapper>(0.0f, 10.0f, 0.01f),
        ParameterAccess::ReadWrite, ParameterScope::State, 3.1622777f));
    // The upper limit comes from the size of Models, so a pedal added to the table widens the
    // range by itself. A stored value is a position in that table: reordering it changes what
    // saved settings select.
    ParameterDescription<int> model("Model", 0, 0, static_cast<int>(CryBaby::Models.size()) - 1,
                                    ParameterUnit::Generic, 4);
    model.SetValueToTextFunction([](const Element*, int value) {
        return value >= 0 && static_cast<std::size_t>(value) < CryBaby::Models.size()
                   ? String(CryBaby::Models[static_cast<std::size_t>(value)].name)
                   : String("");
    });
    ids.model = registry.RegisterInt(model);
    return ids;
}

// Sizes the stack array of gains in ProcessAudio, so a call of any length needs no allocation: 150
// frames run as 64, 64 and 22.
constexpr std::uint32_t wahChunkFrames = 64;
constexpr float maxRadius = 0.9999f;
constexpr double wahMaxTailSeconds = 1.0;
constexpr float gainRampSeconds = 0.005f;
} // namespace

ElementState* CryBabyState::CloneInto(BlockArena& arena) const
{
    auto* copy = CloneAtRest(arena, *this, &CryBabyState::memories);
    // With the ramp ending at 0, the first ProcessAudio call finds its target different, since
    // that is above 0 for any radius up to maxRadius, and starts the fade-in.
    copy->inputGain.Init(0.0f);
    return copy;
}

const CryBaby::ParameterIds& CryBaby::Ids()
{
    static const ParameterIds ids = RegisterWahParameters();
    return ids;
}

CryBaby::CryBaby(const String& instanceName)
    : FilterEffect("WahWah", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<CryBabyState>(*this), std::make_unique<CryBabyState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.wah), *this, &CryBaby::SetWah, &CryBaby::GetWah));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.drive), *this, &CryBaby::SetDrive, &CryBaby::GetDrive));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.master), *this, &CryBaby::SetMaster, &CryBaby::GetMaster));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.model), *this, &CryBaby::SetModel, &CryBaby::GetModel));
    AddParameters("WahWah", std::move(floats), {}, std::move(ints));
    SetGenericIds({ ids.wah, ids.drive, ids.model, ids.master });
}

CryBaby::Resonator CryBaby::Design(const CryBabyState& state, float rate) noexcept
{
    const auto index = static_cast<std::size_t>(std::clamp(state.model.Load(), 0, static_cast<int>(Models.size()) - 1));
    const Model& model = Models[index];
    const float wah = ClampForUse(state.wah.Load(), 0.0f, 1.0f);
    // Equal steps of wah multiply the centre by equal ratios. With the "Default" pedal at wah 0.5
    // the centre is sqrt(450 * 2216), about 999 Hz, and Q is sqrt(8 * 2) = 4; at 48 kHz the radius
    // is then 1 - pi * 0.0208 / 4, about 0.984.
    const float centre = model.lowest * std::pow(model.highest / model.lowest, wah);
    const float q = model.qLowest * std::pow(model.qHighest / model.qLowest, wah);
    const float p = centre / rate;
    // Beyond a centre over Q of a third of the rate the radius would reach 0 and below: no
    // resonator any more, a mirrored one, or (below -1) a growing one.
    const auto unlimited = static_cast<float>(1.0 - std::numbers::pi * double(p) / double(q));
    const float radius = ClampForUse(unlimited, 0.0f, maxRadius);
    const auto omega = static_cast<float>(2.0 * std::numbers::pi * double(p));
    return { centre, q, radius, 2.0f * radius * std::cos(omega), radius * radius };
}

std::uint32_t CryBaby::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const CryBabyState*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return 0;
    // The saturator only shortens the ring: the linear resonator's decay bounds it.
    return DecayTailSamples(Design(*state, rate).radius, 2, rate, wahMaxTailSeconds);
}

void CryBaby::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<CryBabyState&>(base);
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return;
    const double drive = ClampForUse(state.drive.Load(), 0.0f, 1.0f);
    // Drive 0 gives 0.1, 0.5 gives 1 and 1 gives 10. It is never 0, so the division by its tanh
    // below is always defined.
    const auto driveGain = static_cast<float>(std::pow(10.0, 2.0 * drive - 1.0));
    const Resonator resonator = Design(state, rate);
    // The gain moves to a new value over a fixed time, not across the call: the same output
    // whatever the calls' sizes.
    const float target = (0.5f - 0.5f * resonator.m) * driveGain;
    // Compared with the ramp's end, not its current value: a ramp already heading for this target
    // goes on instead of being restarted by every call. At 48 kHz it lasts 240 frames, and the max
    // keeps it at one frame or more at very low rates.
    if (target != state.inputGain.GetEnd())
        state.inputGain.SetTarget(std::max(1, static_cast<int>(rate * gainRampSeconds)), target);
    const float k = resonator.k;
    const float m = resonator.m;
    const float scale = ClampForUse(state.master.Load(), 0.0f, 10.0f) / std::tanh(driveGain);
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    // A chunk of the ramp at a time, the same values for every channel.
    for (std::uint32_t start = 0; start < numFrames; start += wahChunkFrames)
    {
        const std::uint32_t n = std::min(wahChunkFrames, numFrames - start);
        // Each value from its position in the ramp, so that the calls' sizes round nothing
        // differently.
        std::array<float, wahChunkFrames> gain;
        auto& ramp = state.inputGain;
        if (ramp.IsRamping())
            for (std::uint32_t i = 0; i < n; ++i)
                gain[i] = ramp.Peek(static_cast<int>(i));
        else
            gain.fill(ramp.GetEnd());
        // The ramp moves on once per chunk, after its values are copied out and before the channel
        // loop, so the number of channels does not affect its speed.
        ramp.Advance(static_cast<int>(n));
        for (std::uint32_t c = 0; c < count; ++c)
        {
            float* const buffer = channels[c] + start;
            auto [u, v] = state.memories[c];
            for (std::uint32_t i = 0; i < n; ++i)
            {
                const float x = buffer[i] * gain[i];
                const float y = std::tanh(x + u);
                // u must take the old v before v is replaced. Without the tanh the two memories
                // give y[n] = x[n] - x[n-2] + k y[n-1] - m y[n-2]. The saturated y is what feeds
                // back, so the loop's own output stays within -1 to 1 however hard it is driven.
                u = k * y + v;
                v = -(m * y + x);
                buffer[i] = y * scale;
            }
            state.memories[c] = { u, v };
        }
    }
    // Adding the two memories tests both at once, as infinities of opposite sign sum to NaN. A
    // channel caught here starts the next call from rest instead of feeding the bad value back for
    // good.
    for (std::uint32_t c = 0; c < count; ++c)
        if (! std::isfinite(state.memories[c].u + state.memories[c].v))
            state.memories[c] = {};
}

void CryBaby::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    // The ring has died away: no frozen memory plays back when sound returns.
    static_cast<CryBabyState&>(base).Reset();
}

} // namespace qel
