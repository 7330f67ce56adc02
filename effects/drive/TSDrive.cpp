#include "effects/drive/TSDrive.h"

#include "effects/drive/CircuitParameters.h"
#include "effects/drive/DriveParameters.h"
#include "effects/support/EffectTail.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

QEL_REGISTER_ELEMENT(TSDrive, &qel::ElementTypeRegistration::CreateNamed<qel::TSDrive>)

namespace qel
{

namespace
{
// "Low Freq." and "High Freq." default to the corners of 4.7 kOhm with 47 nF and of 51 kOhm
// with 51 pF.
constexpr float tsLowDefault = 720.48413f;
constexpr float tsHighDefault = 61189.906f;

String InputVoltageText(const Element*, float value)
{
    if (value >= 1.0f)
        return String("%1 V").Arg(value, 2);
    return String("%1 mV").Arg(static_cast<int>(value * 1000.0f));
}

bool InputVoltageFromText(const Element*, const String& text, float& value)
{
    bool ok = false;
    float read = 0.0f;
    if (text.IndexOf("mV", 0, false))
        read = text.Replace("mV", "", true).Trimmed().ToFloat(&ok) * 0.001f;
    else if (text.IndexOf("V", 0, false))
        read = text.Replace("V", "", true).Trimmed().ToFloat(&ok);
    else
    {
        read = text.Trimmed().ToFloat(&ok);
        if (read > 2.0f)
            read *= 0.001f; // a bare number above the range is millivolts
    }
    if (ok)
        value = read;
    return ok;
}

TSDrive::Ids RegisterTSDriveParameters()
{
    TSDrive::Ids ids{};
    ids.drive = RegisterDriveFloat("Drive", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    {
        ParameterDescription<float> d("InputVoltage", 0.1f, 2.0f, ParameterUnit::Generic, 7,
                                      std::make_shared<LogMapper>(0.1f, 2.0f, 0.0f), ParameterAccess::ReadWrite,
                                      ParameterScope::State, 0.2f);
        d.SetDisplayName("Input Voltage");
        d.SetValueToTextFunction(&InputVoltageText);
        d.SetTextToValueFunction(&InputVoltageFromText);
        ids.inputVoltage = ParameterRegistry::GetInstance().RegisterFloat(d);
    }
    ids.outputGain =
        RegisterLogDriveFloat("OutputGain", "Output Gain", 0.1f, 10.0f, ParameterUnit::LinearGain, 1.0f, 0.0f, 7);
    ids.lowFreq =
        RegisterLogDriveFloat("LowFreq", "Low Freq.", 100.0f, 2000.0f, ParameterUnit::Hertz, tsLowDefault, 0.0f, 7);
    ids.highFreq = RegisterLogDriveFloat("HighFreq", "High Freq.", 10000.0f, 100000.0f, ParameterUnit::Hertz,
                                         tsHighDefault, 0.0f, 7);
    ids.asymmetry = RegisterDriveFloat("Asymmetry", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    return ids;
}

[[maybe_unused]] const TSDrive::Ids& tsDriveIdsRegisteredAtStart = TSDrive::GetIds();

/** The diode law: exponential below Vlin, linear above it. */
struct DiodeCurrent
{
    double current;
    double slope;
};

[[nodiscard]] DiodeCurrent Diode(const TSDriveChannel& c, double v) noexcept
{
    if (v < c.Vlin)
    {
        const double e = std::exp(v / c.nVt);
        return {c.Is * (e - 1.0), c.Is * e / c.nVt};
    }
    return {c.Ilin + c.Glin * (v - c.Vlin), c.Glin};
}
} // namespace

double TSDriveChannel::DriveResistance() const noexcept
{
    return Rmin * std::pow(Rmax / Rmin, taper);
}

void TSDriveChannel::UpdateSteps() noexcept
{
    aF = T / (DriveResistance() * C1);
    aG = T / (R2 * C2);
    aX = T / (R2 * C1);
    aC = T / C1;
}

double TSDriveChannel::Step(double x, int* iterations) noexcept
{
    const double l = (x - g) * aG / (1.0 + aG / 2.0);
    const double w = (x - g - l / 2.0) * aX + aF * h;
    const double damping = 1.0 + aF / 2.0;
    double s = 0.0;
    int steps = 0;
    while (steps < maxIterations)
    {
        ++steps;
        const double B = h + s / 2.0;
        const DiodeCurrent forward = Diode(*this, B / kPos);
        const DiodeCurrent reverse = Diode(*this, -B / kNeg);
        const double F = ((reverse.current - forward.current) * aC - w) / damping - s;
        const double step =
            F / (1.0 + (aC / (2.0 * damping)) * (forward.slope / kPos + reverse.slope / kNeg));
        s += step;
        if (! (std::fabs(step) >= tolerance))
            break;
    }
    if (iterations != nullptr)
        *iterations = steps;
    const double out = x - h - s / 2.0;
    if (! std::isfinite(out) || ! std::isfinite(h + s) || ! std::isfinite(g + l))
    {
        // A NaN would stay in the capacitors for good: the channel starts again discharged.
        h = g = 0.0;
        return 0.0;
    }
    h += s;
    g += l;
    return out;
}

void TSDriveState::Restart() noexcept
{
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(GetOutputChannelCount(0), maxChannels));
    for (std::uint32_t c = channelCount; c < count; ++c)
        channels[c] = TSDriveChannel{};
    channelCount = count;
    const double rate = static_cast<double>(GetOwner().GetSampleRate());
    for (std::uint32_t c = 0; c < channelCount; ++c)
    {
        TSDriveChannel& channel = channels[c];
        channel.T = rate > 0.0 ? 1.0 / rate : 0.0;
        channel.h = channel.g = 0.0;
        channel.UpdateSteps();
    }
}

void TSDriveState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    Restart();
    stale.Raise();
}

void TSDriveState::Reset() noexcept
{
    Restart();
}

const TSDrive::Ids& TSDrive::GetIds()
{
    static const Ids ids = RegisterTSDriveParameters();
    return ids;
}

TSDrive::TSDrive(const String& instanceName) : DriveEffect("TSDrive", instanceName)
{
    SetStates(std::make_unique<TSDriveState>(*this), std::make_unique<TSDriveState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = TSDriveState;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.drive, &TSDrive::Set<&S::drive, true>, &TSDrive::Get<&S::drive>));
    floats.push_back(
        bind(ids.inputVoltage, &TSDrive::Set<&S::inputVoltage, false>, &TSDrive::Get<&S::inputVoltage>));
    floats.push_back(bind(ids.outputGain, &TSDrive::Set<&S::outputGain, false>, &TSDrive::Get<&S::outputGain>));
    floats.push_back(bind(ids.lowFreq, &TSDrive::Set<&S::lowFrequency, true>, &TSDrive::Get<&S::lowFrequency>));
    floats.push_back(bind(ids.highFreq, &TSDrive::Set<&S::highFrequency, true>, &TSDrive::Get<&S::highFrequency>));
    floats.push_back(bind(ids.asymmetry, &TSDrive::Set<&S::asymmetry, true>, &TSDrive::Get<&S::asymmetry>));
    AddParameters("TSDrive", std::move(floats));
    SetGenericIds({ids.inputVoltage, ids.drive, ids.asymmetry, ids.lowFreq, ids.highFreq, ids.outputGain});
}

float TSDrive::LevelCompensation(float inputVoltage) noexcept
{
    const float v = ClampForUse(inputVoltage, 0.1f, 2.0f);
    const auto db = static_cast<float>(std::min(-3.0 * std::log2(4.0 * static_cast<double>(v)), 0.0));
    return static_cast<float>(std::pow(10.0, static_cast<double>(db) * 0.05));
}

void TSDrive::UpdateCoefficients(TSDriveState& state) const noexcept
{
    const float kNeg = 1.0f / (ClampForUse(state.asymmetry.Load(), 0.0f, 1.0f) + 1.0f);
    const double c1 = (1.0 / (2.0 * std::numbers::pi * 51000.0))
        / static_cast<double>(ClampForUse(state.highFrequency.Load(), 10000.0f, 100000.0f));
    const double c2 = (1.0 / (2.0 * std::numbers::pi * 4700.0))
        / static_cast<double>(ClampForUse(state.lowFrequency.Load(), 100.0f, 2000.0f));
    const auto taper = static_cast<double>(ClampForUse(state.drive.Load(), 0.0f, 1.0f));
    for (std::uint32_t c = 0; c < state.channelCount; ++c)
    {
        TSDriveChannel& channel = state.channels[c];
        channel.kPos = 1.0;
        channel.kNeg = static_cast<double>(kNeg);
        channel.C1 = c1;
        channel.C2 = c2;
        channel.taper = taper;
        channel.UpdateSteps();
    }
}

std::uint32_t TSDrive::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    const float samples = rate * 0.001f;
    const std::uint32_t minimum = samples > 0.0f ? static_cast<std::uint32_t>(samples) : 0u;
    const auto* state = static_cast<const TSDriveState*>(GetSharedState());
    if (state == nullptr || ! (rate > 0.0f))
        return minimum;
    // The slower of the ground leg's corner and the feedback path's (which Rdrive lowers).
    const double low = ClampForUse(state->lowFrequency.Load(), 100.0f, 2000.0f);
    const double taper = ClampForUse(state->drive.Load(), 0.0f, 1.0f);
    const double feedback = static_cast<double>(ClampForUse(state->highFrequency.Load(), 10000.0f, 100000.0f))
        / std::pow(500000.0 / 51000.0, taper);
    const double corner = std::min(low, feedback);
    return std::max(minimum, DecayTailSamples(std::exp(-2.0 * std::numbers::pi * corner / rate), 1, rate));
}

void TSDrive::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* buffers, std::uint8_t*) noexcept
{
    auto& state = static_cast<TSDriveState&>(base);
    if (state.stale.Take())
        UpdateCoefficients(state);
    const float inputVoltage = ClampForUse(state.inputVoltage.Load(), 0.1f, 2.0f);
    const float outputScale = state.outputGain.Load() * LevelCompensation(inputVoltage);
    const std::uint32_t count = std::min(state.channelCount, GetChannelCount());
    for (std::uint32_t c = 0; c < count; ++c)
    {
        float* x = buffers[c];
        TSDriveChannel& channel = state.channels[c];
        VecScale(numFrames, x, inputVoltage);
        for (std::uint32_t i = 0; i < numFrames; ++i)
            x[i] = static_cast<float>(channel.Step(static_cast<double>(x[i])));
        VecScale(numFrames, x, outputScale);
    }
}

} // namespace qel
