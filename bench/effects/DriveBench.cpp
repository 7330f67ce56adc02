// Cost of the drive effects per channel-sample at 48 kHz in 256-frame blocks, stereo, at their
// heaviest settings, and as a share of one core per stereo instance against the budgets: 1 % for
// a plain drive, 5 % for an oversampled one or a circuit model.

#include "effects/drive/BigMuffTone.h"
#include "effects/drive/DiodeClipper.h"
#include "effects/drive/DoubleDrive.h"
#include "effects/drive/Drive.h"
#include "effects/drive/GarageFuzz.h"
#include "effects/drive/HighpassFilterRL.h"
#include "effects/drive/QelDrive.h"
#include "effects/drive/TSDrive.h"
#include "effects/drive/WaveShaper.h"
#include "StereoEffectBench.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

constexpr float rate = 48000.0f;
constexpr std::uint32_t frames = 256;

/** Renders an effect on the stereo bench bus against its budget: 5 % oversampled or a circuit model, else 1 %. */
void RenderEffect(benchmark::State& run, const std::shared_ptr<qel::BasicProcessingElement>& effect, int oversampling,
                  bool circuitModel = false)
{
    effects_bench::RenderStereoNoise(run, effect, frames, rate, oversampling > 0 || circuitModel ? 5.0 : 1.0);
}

void DriveAnalog(benchmark::State& run)
{
    const int oversampling = static_cast<int>(run.range(0));
    auto drive = std::make_shared<qel::Drive>(qel::String());
    drive->SetIntParameter(qel::Drive::ModeId(), 0); // Analog: the heaviest curve
    drive->SetFloatParameter(qel::Drive::AmountId(), 0.8f);
    drive->SetIntParameter(qel::Drive::OversamplingId(), oversampling);
    RenderEffect(run, drive, oversampling);
}
BENCHMARK(DriveAnalog)->DenseRange(0, 4);

void AnalogCrunch(benchmark::State& run)
{
    const int oversampling = static_cast<int>(run.range(0));
    auto fuzz = std::make_shared<qel::GarageFuzz>(qel::String());
    const auto& ids = fuzz->GetIds();
    fuzz->SetFloatParameter(ids.overdrive, 10.0f);
    fuzz->SetFloatParameter(ids.trash, 1.0f);
    fuzz->SetFloatParameter(ids.mix, 50.0f);
    fuzz->SetIntParameter(ids.oversampling, oversampling);
    RenderEffect(run, fuzz, oversampling);
}
BENCHMARK(AnalogCrunch)->DenseRange(0, 4);

void WaveShaperExp(benchmark::State& run)
{
    const int oversampling = static_cast<int>(run.range(0));
    auto shaper = std::make_shared<qel::WaveShaper>(qel::String());
    const auto& ids = shaper->GetIds();
    shaper->SetIntParameter(ids.mode, 10); // "Exp" with a knee: the costliest curve
    shaper->SetFloatParameter(ids.amount, 0.6f);
    shaper->SetFloatParameter(ids.knee, 3.0f);
    shaper->SetFloatParameter(ids.mix, 0.7f);
    shaper->SetIntParameter(ids.oversampling, oversampling);
    RenderEffect(run, shaper, oversampling);
}
BENCHMARK(WaveShaperExp)->DenseRange(0, 4);

void DoubleDriveFiltered(benchmark::State& run)
{
    auto drive = std::make_shared<qel::DoubleDrive>(qel::String());
    const auto& ids = qel::DoubleDrive::GetIds();
    drive->SetFloatParameter(ids.preDrive, 0.8f);
    drive->SetFloatParameter(ids.postDrive, 0.3f);
    drive->SetFloatParameter(ids.lowFreq, -0.4f); // both filters on: the heaviest setting
    drive->SetFloatParameter(ids.highFreq, 0.3f);
    RenderEffect(run, drive, 0);
}
BENCHMARK(DoubleDriveFiltered);

void QelDriveResonant(benchmark::State& run)
{
    auto drive = std::make_shared<qel::QelDrive>(qel::String());
    const auto& ids = qel::QelDrive::GetIds();
    drive->SetFloatParameter(ids.drive, 0.8f);
    drive->SetFloatParameter(ids.cutoff, -0.3f);
    drive->SetFloatParameter(ids.q, 0.7f);
    RenderEffect(run, drive, 0);
}
BENCHMARK(QelDriveResonant);

void BigPiTone(benchmark::State& run)
{
    auto tone = std::make_shared<qel::BigMuffTone>(qel::String());
    tone->SetFloatParameter(qel::BigMuffTone::GetIds().tone, 3.0f);
    RenderEffect(run, tone, 0);
}
BENCHMARK(BigPiTone);

// The three Newton-solver circuits at settings that keep the solver busy: full drive and
// asymmetry, the tanh core pushed hard, the overdrive at full drive and a hot input.
void DiodeClipperDriven(benchmark::State& run)
{
    auto clipper = std::make_shared<qel::DiodeClipper>(qel::String());
    const auto& ids = qel::DiodeClipper::GetIds();
    clipper->SetFloatParameter(ids.drive, 30.0f);
    clipper->SetFloatParameter(ids.asymmetry, 0.5f);
    clipper->SetFloatParameter(ids.tone, 5000.0f);
    RenderEffect(run, clipper, 0, true);
}
BENCHMARK(DiodeClipperDriven);

void MagneticBassShaperModelI(benchmark::State& run)
{
    auto shaper = std::make_shared<qel::HighpassFilterRLProcessor>(qel::String());
    const auto& ids = qel::HighpassFilterRLProcessor::GetIds();
    shaper->SetIntParameter(ids.model, 2);
    shaper->SetFloatParameter(ids.drive, 30.0f);
    shaper->SetFloatParameter(ids.highPass, 200.0f);
    RenderEffect(run, shaper, 0, true);
}
BENCHMARK(MagneticBassShaperModelI);

void TSOverdriveFull(benchmark::State& run)
{
    auto drive = std::make_shared<qel::TSDrive>(qel::String());
    const auto& ids = qel::TSDrive::GetIds();
    drive->SetFloatParameter(ids.drive, 1.0f);
    drive->SetFloatParameter(ids.inputVoltage, 2.0f);
    drive->SetFloatParameter(ids.asymmetry, 0.5f);
    RenderEffect(run, drive, 0, true);
}
BENCHMARK(TSOverdriveFull);

} // namespace
