#include "effects/drive/DiodeClipper.h"

#include "effects/drive/CircuitParameters.h"
#include "effects/drive/DriveParameters.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

QEL_REGISTER_ELEMENT(DiodeClipper, &qel::ElementTypeRegistration::CreateNamed<qel::DiodeClipper>)

namespace qel
{

namespace
{
constexpr double diodeExponent = 22.075055187637968; // 1 / 0.0453 V
constexpr double saturationCurrent = 5.5462e-06;

DiodeClipper::Ids RegisterDiodeClipperParameters()
{
    DiodeClipper::Ids ids{};
    ids.drive = RegisterDriveFloat("Drive", nullptr, 0.0f, 30.0f, ParameterUnit::Decibels, 0.0f);
    ids.tone = RegisterLogDriveFloat("Tone", nullptr, 100.0f, 20000.0f, ParameterUnit::Hertz, 20000.0f, 0.0f, 7);
    ids.highPass = RegisterLogDriveFloat("HighPass", nullptr, 1.0f, 20000.0f, ParameterUnit::Hertz, 1.0f, 1.0f, 7);
    ids.asymmetry = RegisterDriveFloat("Asymmetry", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.outputGain = RegisterDriveFloat("OutputGain", nullptr, -40.0f, 10.0f, ParameterUnit::Decibels, 0.0f);
    return ids;
}

[[maybe_unused]] const DiodeClipper::Ids& diodeClipperIdsRegisteredAtStart = DiodeClipper::GetIds();

/** The limits of the iteration: a non-number becomes the limit. */
[[nodiscard]] double Limit(double value, double bound) noexcept
{
    return std::fmax(std::fmin(value, bound), -bound);
}
} // namespace

DiodeClipperNetwork DiodeClipperNetwork::For(float driveDb, float tone, float highPass, float asymmetry,
                                             float rate) noexcept
{
    DiodeClipperNetwork n;
    n.g = std::pow(10.0, static_cast<double>(ClampForUse(driveDb, 0.0f, 30.0f)) * 0.05);
    n.A = std::pow(10.0, static_cast<double>(ClampForUse(asymmetry, 0.0f, 1.0f)));
    const double w = 2.0 * std::numbers::pi / static_cast<double>(rate);
    n.wT = w * static_cast<double>(ClampForUse(tone, 100.0f, 20000.0f));
    n.wH = w * static_cast<double>(ClampForUse(highPass, 1.0f, 20000.0f));
    n.S = 1.0 + n.wH + n.wT;
    n.K = n.wT * (1.0 + n.wH) * saturationCurrent;
    n.forwardKnee = std::log(n.S / (n.K * diodeExponent)) / diodeExponent;
    n.reverseKnee = -std::log(n.S / (n.K * diodeExponent * n.A)) / (n.A * diodeExponent);
    return n;
}

double DiodeClipperNetwork::Step(DiodeClipperChannel& channel, double x, int* iterations) const noexcept
{
    const double u = 4.5 * std::tanh(g * 0.2222222222222222 * x);
    const double c = channel.coupling;
    const double y = channel.output;
    const double B = y + (u - c) * wT + y * wH;
    double v = y;
    double coupling = c;
    int steps = 0;
    while (steps < maxIterations)
    {
        ++steps;
        const double forward = std::exp(diodeExponent * v);
        const double reverse = std::exp(-A * diodeExponent * v);
        const double h = S * v - B + K * (forward - reverse);
        const double slope = S + K * diodeExponent * (forward + A * reverse);
        const double proposed = Limit(-h / slope, 0.5);
        double next = v + proposed;
        if (proposed > 0.0 && next > forwardKnee)
        {
            const double from = std::max(v, forwardKnee);
            next = from + std::log1p(diodeExponent * (next - from)) / diodeExponent;
        }
        else if (proposed < 0.0 && next < reverseKnee)
        {
            const double from = std::min(v, reverseKnee);
            const double e = A * diodeExponent;
            next = from - std::log1p(e * (from - next)) / e;
        }
        next = Limit(next, 1.5);
        const double d = next - v;
        v = next;
        coupling = (c + (u - v) * wH) / (1.0 + wH);
        if (std::fabs(d) < tolerance)
            break;
    }
    if (iterations != nullptr)
        *iterations = steps;
    if (! std::isfinite(u) || ! std::isfinite(coupling))
    {
        // A NaN would stay in the coupling state for good: the channel starts again from rest.
        channel = {};
        return 0.0;
    }
    channel = {coupling, v};
    return v;
}

void DiodeClipperState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    const float r = 1.0f / GetOwner().GetSampleRate();
    const auto coefficient = static_cast<float>(std::exp(-2.0 * std::numbers::pi * static_cast<double>(r)));
    for (auto& blocker : dcBlockers)
        blocker.SetCoefficient(coefficient);
    Reset();
}

void DiodeClipperState::Reset() noexcept
{
    channels.fill({});
    for (auto& blocker : dcBlockers)
        blocker.SetState(0.0f);
}

const DiodeClipper::Ids& DiodeClipper::GetIds()
{
    static const Ids ids = RegisterDiodeClipperParameters();
    return ids;
}

DiodeClipper::DiodeClipper(const String& instanceName) : DriveEffect("DiodeClipper", instanceName)
{
    SetStates(std::make_unique<DiodeClipperState>(*this), std::make_unique<DiodeClipperState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = DiodeClipperState;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.drive, &DiodeClipper::Set<&S::drive>, &DiodeClipper::Get<&S::drive>));
    floats.push_back(bind(ids.tone, &DiodeClipper::Set<&S::tone>, &DiodeClipper::Get<&S::tone>));
    floats.push_back(bind(ids.highPass, &DiodeClipper::Set<&S::highPass>, &DiodeClipper::Get<&S::highPass>));
    floats.push_back(bind(ids.asymmetry, &DiodeClipper::Set<&S::asymmetry>, &DiodeClipper::Get<&S::asymmetry>));
    floats.push_back(bind(ids.outputGain, &DiodeClipper::Set<&S::outputGain>, &DiodeClipper::Get<&S::outputGain>));
    AddParameters("DiodeClipper", std::move(floats));
    SetGenericIds({ids.drive, ids.tone, ids.highPass, ids.asymmetry, ids.outputGain});
}

void DiodeClipper::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<DiodeClipperState&>(base);
    const DiodeClipperNetwork network = DiodeClipperNetwork::For(
        state.drive.Load(), state.tone.Load(), state.highPass.Load(), state.asymmetry.Load(), GetSampleRate());
    const auto gain =
        static_cast<float>(std::pow(10.0, static_cast<double>(ClampForUse(state.outputGain.Load(), -40.0f, 10.0f)) * 0.05));
    const std::uint32_t count = std::min<std::uint32_t>(
        {state.GetOutputChannelCount(0), GetChannelCount(), static_cast<std::uint32_t>(DiodeClipperState::maxChannels)});
    for (std::uint32_t c = 0; c < count; ++c)
    {
        float* x = channels[c];
        DiodeClipperChannel& channel = state.channels[c];
        for (std::uint32_t i = 0; i < numFrames; ++i)
            x[i] = static_cast<float>(network.Step(channel, static_cast<double>(x[i])));
        state.dcBlockers[c].ProcessHighpass(x, numFrames);
        VecScale(numFrames, x, gain);
    }
}

} // namespace qel
