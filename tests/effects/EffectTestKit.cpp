#include "EffectTestKit.h"

#include "engine/element/RenderEvent.h"
#include "support/AllocationCounter.h"
#include "support/RenderGrid.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>

namespace qel::effect_test
{

std::string RateName(float rate)
{
    return std::to_string(static_cast<int>(rate)) + "Hz";
}

std::vector<std::vector<std::uint32_t>> BlockPatterns()
{
    // The engine tests' grid (1, 31, 32, 33, 64, 512 and a seeded random run), then 256 and a
    // mixed odd run.
    std::vector<std::vector<std::uint32_t>> patterns;
    for (const auto& setup : test::GetRenderSetups())
        if (std::find(patterns.begin(), patterns.end(), setup.blockSizes) == patterns.end())
            patterns.push_back(setup.blockSizes);
    patterns.push_back({ 256 });
    patterns.push_back({ 31, 33, 7, 500, 64 });
    return patterns;
}

//==================================================================================================
EffectRig::EffectRig(std::shared_ptr<BasicProcessingElement> element, float sampleRate, std::uint32_t width,
                     std::uint16_t maxBlockSize)
    : effect(std::move(element)), rate(sampleRate), channels(width), maxBlock(maxBlockSize),
      blockBuffers(width, std::vector<float>(maxBlockSize, 0.0f)), table(width, nullptr)
{
    for (std::uint32_t c = 0; c < channels; ++c)
        table[c] = blockBuffers[c].data();
    bus = std::make_unique<Bus>(static_cast<ChannelSetType>(channels), 0, table.data());
    context.SetSampleRate(rate);
    events.reserve(64);
    effect->Prepare(maxBlock, rate);
    effect->InitOutputBus(0, bus.get());
}

EffectRig::~EffectRig()
{
    voice.Release();
    effect->InitOutputBus(0, nullptr);
}

std::size_t EffectRig::Render(ChannelSignals& io, std::span<const std::uint32_t> pattern)
{
    static constexpr std::uint32_t whole[] = { 512 };
    if (pattern.empty())
        pattern = whole;
    const std::size_t frames = io.empty() ? 0 : io[0].size();
    std::size_t allocations = 0;
    std::size_t offset = 0;
    for (std::size_t index = 0; offset < frames; ++index)
    {
        const auto n = static_cast<std::uint32_t>(
            std::min<std::size_t>({ pattern[index % pattern.size()], maxBlock, frames - offset }));
        bool silent = true;
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            const float* const from = io[c].data() + offset;
            std::copy(from, from + n, blockBuffers[c].begin());
            silent = silent && std::all_of(from, from + n, [](float x) { return x == 0.0f; });
        }
        bus->SetBuffers(table.data());
        bus->SetNumFrames(n);
        bus->SetSilent(silent);
        events.clear();
        context.SetVoiceContext(inVoice ? &voice : nullptr);
        {
            const test::ScopedAllocationCounter counter;
            effect->ProcessEvents(context, events, n);
            effect->Render(context, n);
            allocations += counter.GetCount();
        }
        context.BeginBlock(n);
        for (std::uint32_t c = 0; c < channels; ++c)
            std::copy(blockBuffers[c].begin(), blockBuffers[c].begin() + n, io[c].begin() + static_cast<std::ptrdiff_t>(offset));
        offset += n;
    }
    return allocations;
}

ChannelSignals EffectRig::RenderAll(const std::vector<float>& input, std::span<const std::uint32_t> pattern)
{
    ChannelSignals io(channels, input);
    Render(io, pattern);
    return io;
}

std::vector<float> EffectRig::RenderMono(const std::vector<float>& input, std::span<const std::uint32_t> pattern)
{
    return RenderAll(input, pattern)[0];
}

void EffectRig::Feed(const std::vector<float>& input, std::span<const std::uint32_t> pattern)
{
    ChannelSignals io(channels, input);
    Render(io, pattern);
}

EffectRig::Ring EffectRig::RenderImpulseThroughTail(std::uint32_t tail)
{
    ChannelSignals io(channels, std::vector<float>(1 + std::size_t { tail }, 0.0f));
    for (auto& channel : io)
        channel[0] = 1.0f;
    (void) Render(io);
    const std::span<const float> response(io[0]);
    const std::size_t window = std::min<std::size_t>(512, response.size());
    return { Peak(response.first(window)), Peak(response.subspan(std::min<std::size_t>(tail / 4, response.size() - window), window)),
             Peak(response.last(window)) };
}

void EffectRig::RenderSilence(std::uint64_t frames, std::uint32_t blockSize)
{
    ChannelSignals io(channels, std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    const std::uint32_t pattern[] = { blockSize };
    Render(io, pattern);
}

std::size_t EffectRig::StartVoice(int note)
{
    effect->SetPerVoice(true);
    inVoice = true;
    context.SetVoiceContext(&voice);
    RenderEvent event {};
    event.type = EventType::NoteOn;
    event.data1 = note;
    event.data2 = 100;
    event.vol = 1.0f;
    const test::ScopedAllocationCounter counter;
    effect->StartVoice(context, event);
    return counter.GetCount();
}

void EffectRig::RetriggerVoice(int note)
{
    context.SetVoiceContext(inVoice ? &voice : nullptr);
    RenderEvent event {};
    event.type = EventType::NoteOn;
    event.data1 = note;
    event.data2 = 100;
    effect->RetriggerVoice(context, event);
}

void EffectRig::StartSharedNote(int note)
{
    inVoice = false;
    context.SetVoiceContext(nullptr);
    RenderEvent event {};
    event.type = EventType::NoteOn;
    event.data1 = note;
    event.data2 = 100;
    effect->StartVoice(context, event);
}

//==================================================================================================
std::vector<float> ImpulseResponse(EffectRig& rig, std::size_t frames)
{
    std::vector<float> input(frames, 0.0f);
    input[0] = 1.0f;
    return rig.RenderMono(input);
}

std::complex<double> ResponseAt(std::span<const float> impulse, double frequency, double rate)
{
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < impulse.size(); ++n)
        sum += static_cast<double>(impulse[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return sum;
}

double MagnitudeDb(std::span<const float> impulse, double frequency, double rate)
{
    return 20.0 * std::log10(std::max(std::abs(ResponseAt(impulse, frequency, rate)), 1.0e-30));
}

double PhaseAt(std::span<const float> impulse, double frequency, double rate)
{
    return std::arg(ResponseAt(impulse, frequency, rate));
}

std::size_t LatencyFrames(std::span<const float> impulse) noexcept
{
    std::size_t at = 0;
    for (std::size_t n = 1; n < impulse.size(); ++n)
        if (std::fabs(impulse[n]) > std::fabs(impulse[at]))
            at = n;
    return at;
}

std::vector<double> MagnitudeSpectrum(std::span<const float> impulse)
{
    const std::size_t n = std::bit_ceil(std::max<std::size_t>(impulse.size(), 2));
    float* const in = fftwf_alloc_real(n);
    fftwf_complex* const out = fftwf_alloc_complex(n / 2 + 1);
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    std::fill(in, in + n, 0.0f);
    std::copy(impulse.begin(), impulse.end(), in);
    fftwf_execute(plan);
    std::vector<double> magnitudes(n / 2 + 1);
    for (std::size_t k = 0; k < magnitudes.size(); ++k)
        magnitudes[k] = std::hypot(static_cast<double>(out[k][0]), static_cast<double>(out[k][1]));
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
    return magnitudes;
}

std::vector<float> Sine(double frequency, double rate, std::size_t frames, double amplitude)
{
    std::vector<float> signal(frames);
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    for (std::size_t n = 0; n < frames; ++n)
        signal[n] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(n)));
    return signal;
}

std::vector<float> WhiteNoise(std::size_t frames, std::uint32_t seed, float amplitude)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> signal(frames);
    for (auto& x : signal)
        x = value(generator);
    return signal;
}

double SineGainDb(EffectRig& rig, double frequency, double settleSeconds)
{
    const double rate = rig.Rate();
    const auto settle = static_cast<std::size_t>(settleSeconds * rate);
    // Whole cycles, at least 0.1 s of them.
    const double period = rate / frequency;
    const auto cycles = static_cast<std::size_t>(std::ceil(0.1 * rate / period));
    const auto measured = static_cast<std::size_t>(std::round(static_cast<double>(cycles) * period));
    const auto input = Sine(frequency, rate, settle + measured);
    const auto output = rig.RenderMono(input);
    const std::span<const float> in(input.data() + settle, measured);
    const std::span<const float> out(output.data() + settle, measured);
    return 20.0 * std::log10(std::max(ToneAmplitude(out, frequency, rate), 1.0e-30) / ToneAmplitude(in, frequency, rate));
}

double DcGain(EffectRig& rig, double settleSeconds)
{
    const auto settle = static_cast<std::size_t>(settleSeconds * rig.Rate());
    const auto output = rig.RenderMono(std::vector<float>(settle + 256, 0.25f));
    double sum = 0.0;
    for (std::size_t n = settle; n < output.size(); ++n)
        sum += output[n];
    return sum / 256.0 / 0.25;
}

double ToneAmplitude(std::span<const float> signal, double frequency, double rate)
{
    if (signal.empty())
        return 0.0;
    return 2.0 * std::abs(ResponseAt(signal, frequency, rate)) / static_cast<double>(signal.size());
}

namespace
{
/** Where harmonic h of f lands after folding at the rate's Nyquist. */
double Folded(double frequency, double rate)
{
    double f = std::fmod(frequency, rate);
    return f > rate / 2.0 ? rate - f : f;
}
} // namespace

double TotalHarmonicDistortion(std::span<const float> signal, double fundamental, double rate)
{
    double harmonics = 0.0;
    for (int h = 2; h <= 10 && h * fundamental < rate / 2.0; ++h)
        harmonics += std::pow(ToneAmplitude(signal, h * fundamental, rate), 2.0);
    return std::sqrt(harmonics) / std::max(ToneAmplitude(signal, fundamental, rate), 1.0e-30);
}

double AliasEnergyRatio(std::span<const float> signal, double fundamental, double rate)
{
    double aliases = 0.0;
    for (int h = 2; h <= 10; ++h)
        if (h * fundamental >= rate / 2.0)
            aliases += std::pow(ToneAmplitude(signal, Folded(h * fundamental, rate), rate), 2.0);
    return aliases / std::max(std::pow(ToneAmplitude(signal, fundamental, rate), 2.0), 1.0e-60);
}

float Peak(std::span<const float> signal) noexcept
{
    float peak = 0.0f;
    for (const float x : signal)
        peak = std::max(peak, std::fabs(x));
    return peak;
}

bool AllFinite(std::span<const float> signal) noexcept
{
    return std::all_of(signal.begin(), signal.end(), [](float x) { return std::isfinite(x); });
}

double Rms(std::span<const float> signal) noexcept
{
    double sum = 0.0;
    for (const float x : signal)
        sum += static_cast<double>(x) * x;
    return signal.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(signal.size()));
}

//==================================================================================================
SetterThread::SetterThread(std::function<void(std::uint64_t)> setter)
    : thread([this, setter = std::move(setter)] {
          while (running.load())
          {
              setter(calls.load());
              calls.fetch_add(1);
          }
      })
{
}

SetterThread::~SetterThread()
{
    running.store(false);
    thread.join();
}

} // namespace qel::effect_test
