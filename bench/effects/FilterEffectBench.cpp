// Filter effects at their heaviest settings, stereo, 48 kHz, 256-frame blocks, through the
// element's whole block path. Counters: ns per channel-sample and the share of one core per
// stereo instance; the budget of an ordinary effect is 1 % of a core, and a case over it says so
// in its label.

#include "effects/filters/BiquadFilter.h"
#include "effects/filters/BrickwallFilter.h"
#include "effects/filters/CombFilter.h"
#include "effects/filters/CryBaby.h"
#include "effects/filters/DigitalEq.h"
#include "effects/filters/DigitalFilter.h"
#include "effects/filters/FilterParameters.h"
#include "effects/filters/IIRLFOFilter.h"
#include "effects/filters/MS20DualFilter.h"
#include "effects/filters/MS20Filter.h"
#include "effects/filters/MoogFilter.h"
#include "effects/filters/OnePole.h"
#include "effects/filters/PhasorFilter.h"
#include "effects/filters/QelFilter.h"
#include "effects/filters/RezFilter.h"
#include "effects/filters/XpanderFilter.h"
#include "effects/filters/TalkBox.h"
#include "effects/filters/VowelFilter.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr float kRate = 48000.0f;
constexpr std::uint32_t kBlock = 256;
constexpr double kBudget = 0.01; // share of one core per stereo instance

void RunStereo(benchmark::State& state, std::shared_ptr<qel::BasicProcessingElement> effect)
{
    std::array<std::vector<float>, 2> buffers;
    std::vector<float> noise(kBlock);
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (auto& x : noise)
        x = uniform(generator);
    for (auto& b : buffers)
        b = noise;
    std::array<float*, 2> table { buffers[0].data(), buffers[1].data() };
    qel::Bus bus(qel::ChannelSetType::Stereo, kBlock, table.data());
    qel::RenderContext context;
    context.SetSampleRate(kRate);
    qel::EventBuffer events;
    effect->Prepare(kBlock, kRate);
    effect->InitOutputBus(0, &bus);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        bus.SetBuffers(table.data());
        bus.SetNumFrames(kBlock);
        bus.SetSilent(false);
        effect->ProcessEvents(context, events, kBlock);
        effect->Render(context, kBlock);
        context.BeginBlock(kBlock);
        benchmark::DoNotOptimize(buffers[0].data());
        for (auto& b : buffers)
            std::copy(noise.begin(), noise.end(), b.begin()); // fresh input each block
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    effect->InitOutputBus(0, nullptr);
    const double frames = double(state.iterations()) * kBlock;
    const double share = seconds / (frames / kRate);
    state.counters["ns_per_channel_sample"] = seconds * 1.0e9 / (frames * 2.0);
    state.counters["core_percent_stereo"] = share * 100.0;
    state.SetLabel(share > kBudget ? "OVER the 1 % budget" : "within the 1 % budget");
}

template <typename Make>
void Bench(benchmark::State& state, Make make)
{
    RunStereo(state, make());
}

std::shared_ptr<qel::BasicProcessingElement> HeaviestDigital()
{
    const auto& ids = qel::DigitalFilter::Ids();
    auto filter = std::make_shared<qel::DigitalFilter>();
    filter->SetIntParameter(ids.type, 6);  // peak: 16 sections at order 16
    filter->SetIntParameter(ids.slope, 7); // 96 dB
    filter->SetFloatParameter(ids.gain, 12.0f);
    filter->SetFloatParameter(ids.spread, 12.0f); // a design per channel
    return filter;
}

std::shared_ptr<qel::BasicProcessingElement> HeaviestDigitalEq()
{
    const auto& ids = qel::DigitalEq::Ids();
    auto eq = std::make_shared<qel::DigitalEq>();
    for (std::size_t b = 0; b < ids.bands.size(); ++b)
    {
        const auto& band = ids.bands[b];
        eq->SetBoolParameter(band.enabled, true);
        eq->SetIntParameter(band.type, 6);  // peak: 16 sections at order 16
        eq->SetIntParameter(band.slope, 7); // 96 dB
        eq->SetFloatParameter(band.freq, 40.0f * std::exp2(float(b) / 2.0f));
        eq->SetFloatParameter(band.gain, b % 2 == 0 ? 3.0f : -3.0f);
    }
    return eq;
}

std::shared_ptr<qel::BasicProcessingElement> Steepest()
{
    auto filter = std::make_shared<qel::BrickwallFilter>();
    filter->SetFloatParameter(qel::RegisterFilterParameters().freq, 2000.0f);
    return filter;
}

template <typename Filter>
std::shared_ptr<qel::BasicProcessingElement> Resonant()
{
    auto filter = std::make_shared<Filter>();
    filter->SetFloatParameter(qel::RegisterFilterParameters().q, 0.5f);
    return filter;
}

void BM_DigitalFilterOrder16(benchmark::State& state) { Bench(state, HeaviestDigital); }
void BM_DigitalEq16BandsOrder16(benchmark::State& state) { Bench(state, HeaviestDigitalEq); }
void BM_BrickwallOrder16(benchmark::State& state) { Bench(state, Steepest); }
void BM_Biquad(benchmark::State& state) { Bench(state, Resonant<qel::BiquadFilter>); }
void BM_OnePole(benchmark::State& state) { Bench(state, Resonant<qel::OnePole>); }
void BM_LowPass12(benchmark::State& state) { Bench(state, Resonant<qel::IIRLFOFilter>); }
void BM_LowPass24(benchmark::State& state) { Bench(state, Resonant<qel::MoogFilter>); }
void BM_Comb(benchmark::State& state) { Bench(state, Resonant<qel::CombFilter>); }

// The circuit models at a resonance just below self-oscillation: the Newton solve takes its most
// iterations while the curve is driven.
template <typename Filter>
std::shared_ptr<qel::BasicProcessingElement> NearOscillation()
{
    auto filter = std::make_shared<Filter>();
    filter->SetFloatParameter(qel::RegisterFilterParameters().q, 0.75f);
    return filter;
}

void BM_VCF20(benchmark::State& state) { Bench(state, NearOscillation<qel::MS20Filter>); }
void BM_DualVCF20(benchmark::State& state) { Bench(state, NearOscillation<qel::MS20DualFilter>); }

// The phasor at its longest chain (24 stages) with strong feedback, the Rez and QEL filters
// resonant, and the Xpander's ladder at 48 kHz: algorithm "I" runs it oversampled (the
// heaviest), "II" once at the base rate.
std::shared_ptr<qel::BasicProcessingElement> LongestPhasor()
{
    auto filter = std::make_shared<qel::PhasorFilter>();
    filter->SetIntParameter(qel::PhasorFilter::Ids().order, 12);
    filter->SetFloatParameter(qel::PhasorFilter::Ids().feedback, 0.9f);
    return filter;
}

std::shared_ptr<qel::BasicProcessingElement> ResonantQel()
{
    auto filter = std::make_shared<qel::QelFilter>();
    filter->SetFloatParameter(qel::QelFilter::Ids().cutoff, -0.5f);
    filter->SetFloatParameter(qel::QelFilter::Ids().q, 1.0f);
    return filter;
}

template <int Algorithm, int Oversampling>
std::shared_ptr<qel::BasicProcessingElement> XpanderLadder()
{
    const auto& ids = qel::XpanderFilter::Ids();
    auto filter = std::make_shared<qel::XpanderFilter>();
    filter->SetIntParameter(ids.mode, 28); // "N2H2T": every stage weighted
    filter->SetFloatParameter(qel::RegisterFilterParameters().q, 0.9f);
    filter->SetIntParameter(ids.algorithm, Algorithm);
    filter->SetIntParameter(ids.oversampling, Oversampling);
    return filter;
}

void BM_Phasor24Stages(benchmark::State& state) { Bench(state, LongestPhasor); }
void BM_Rez(benchmark::State& state) { Bench(state, Resonant<qel::RezFilter>); }
void BM_QelFilter(benchmark::State& state) { Bench(state, ResonantQel); }
void BM_XpanderOversampled(benchmark::State& state) { Bench(state, XpanderLadder<0, 1>); }
void BM_XpanderAlgorithmIIBaseRate(benchmark::State& state) { Bench(state, XpanderLadder<1, 0>); }

BENCHMARK(BM_DigitalFilterOrder16);
BENCHMARK(BM_DigitalEq16BandsOrder16);
BENCHMARK(BM_BrickwallOrder16);
BENCHMARK(BM_Biquad);
BENCHMARK(BM_OnePole);
BENCHMARK(BM_LowPass12);
BENCHMARK(BM_LowPass24);
BENCHMARK(BM_Comb);
BENCHMARK(BM_VCF20);
BENCHMARK(BM_DualVCF20);
BENCHMARK(BM_Phasor24Stages);
BENCHMARK(BM_Rez);
BENCHMARK(BM_QelFilter);
BENCHMARK(BM_XpanderOversampled);
BENCHMARK(BM_XpanderAlgorithmIIBaseRate);

// The formant and wah filters at their heaviest: four vowel formants, the wah driven into its
// saturator, the talk box's ladder at full resonance before its tenth-order formant filter (at
// 48 kHz, designed from the vowel's poles).
std::shared_ptr<qel::BasicProcessingElement> FourFormants()
{
    auto filter = std::make_shared<qel::VowelFilter>();
    filter->SetIntParameter(qel::VowelFilter::Ids().numFormants, 4);
    filter->SetFloatParameter(qel::VowelFilter::Ids().morph, 0.5f);
    return filter;
}

std::shared_ptr<qel::BasicProcessingElement> DrivenWah()
{
    auto wah = std::make_shared<qel::CryBaby>();
    wah->SetFloatParameter(qel::CryBaby::Ids().drive, 1.0f);
    return wah;
}

std::shared_ptr<qel::BasicProcessingElement> ResonantTalkBox()
{
    auto box = std::make_shared<qel::TalkBox>();
    box->SetFloatParameter(qel::RegisterFilterParameters().q, 1.0f);
    box->SetIntParameter(qel::TalkBox::FilterModeId(), 2);
    return box;
}

void BM_VowelFilter4Formants(benchmark::State& state) { Bench(state, FourFormants); }
void BM_WahWahDriven(benchmark::State& state) { Bench(state, DrivenWah); }
void BM_TalkBox(benchmark::State& state) { Bench(state, ResonantTalkBox); }

/** Two resonant talk boxes on stereo buses of their own, rendered in 16-frame calls (a host that
    splits its blocks where a lane moves): one with a new vowel before every call, the five in
    turn, the other held on one vowel. */
struct TalkBoxPair
{
    struct Side
    {
        std::shared_ptr<qel::BasicProcessingElement> box = ResonantTalkBox();
        std::array<std::vector<float>, 2> buffers;
        qel::Bus bus { qel::ChannelSetType::Stereo, kBlock, nullptr };
        qel::RenderContext context;
        qel::EventBuffer events;
    };

    TalkBoxPair(const std::vector<float>& noise)
    {
        for (Side* side : { &automated, &held })
        {
            side->buffers = { noise, noise };
            side->context.SetSampleRate(kRate);
            side->box->Prepare(kBlock, kRate);
            side->box->InitOutputBus(0, &side->bus);
        }
    }
    ~TalkBoxPair()
    {
        for (Side* side : { &automated, &held })
            side->box->InitOutputBus(0, nullptr);
    }

    /** One 256-frame block in 16-frame calls; vowel >= 0 is set before each call. */
    static void Render(Side& side, const std::vector<float>& noise, int& vowel)
    {
        for (auto& b : side.buffers)
            std::copy(noise.begin(), noise.end(), b.begin());
        for (std::uint32_t offset = 0; offset < kBlock; offset += 16)
        {
            if (vowel >= 0)
            {
                side.box->SetIntParameter(qel::TalkBox::VowelModeId(), vowel);
                vowel = (vowel + 1) % 5;
            }
            std::array<float*, 2> table { side.buffers[0].data() + offset, side.buffers[1].data() + offset };
            side.bus.SetBuffers(table.data());
            side.bus.SetNumFrames(16);
            side.bus.SetSilent(false);
            side.box->ProcessEvents(side.context, side.events, 16);
            side.box->Render(side.context, 16);
            side.context.BeginBlock(16);
        }
        benchmark::DoNotOptimize(side.buffers[0].data());
    }

    Side automated;
    Side held;
};

// The talk box's cost per block whatever the vowel automation: a new vowel every 16 frames
// against one held vowel, the two timed block by block in the same run. Counters: ns per
// channel-sample of each and their ratio (goal: at most 2.5, as two vowels' filters run at most
// beside the one ladder).
void BM_TalkBoxVowelEvery16Frames(benchmark::State& state)
{
    std::vector<float> noise(kBlock);
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (auto& x : noise)
        x = uniform(generator);
    TalkBoxPair pair(noise);
    int vowel = 0;
    int none = -1;
    double automatedSeconds = 0.0, heldSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        TalkBoxPair::Render(pair.automated, noise, vowel);
        const auto middle = std::chrono::steady_clock::now();
        TalkBoxPair::Render(pair.held, noise, none);
        const auto end = std::chrono::steady_clock::now();
        automatedSeconds += std::chrono::duration<double>(middle - start).count();
        heldSeconds += std::chrono::duration<double>(end - middle).count();
    }
    const double channelSamples = double(state.iterations()) * kBlock * 2.0;
    const double ratio = automatedSeconds / heldSeconds;
    state.counters["automated_ns_per_channel_sample"] = automatedSeconds * 1.0e9 / channelSamples;
    state.counters["held_ns_per_channel_sample"] = heldSeconds * 1.0e9 / channelSamples;
    state.counters["ratio"] = ratio;
    state.SetLabel(ratio > 2.5 ? "OVER the goal of 2.5 times one held vowel" : "within 2.5 times one held vowel");
}

BENCHMARK(BM_VowelFilter4Formants);
BENCHMARK(BM_WahWahDriven);
BENCHMARK(BM_TalkBox);
BENCHMARK(BM_TalkBoxVowelEvery16Frames);

} // namespace

namespace
{

// 64 voices, each with its own clone of a per-voice filter (the 12 dB low-pass tracking the
// note, the 24 dB ladder, or the VCF-20 circuits, whose endless tail never lets a voice idle), rendered one voice after another on a stereo bus as
// a layer does. Counters: ns per voice and frame, and the share of a core for all 64 voices.
template <typename Filter>
void PerVoice(benchmark::State& state)
{
    constexpr int voices = 64;
    auto filter = std::make_shared<Filter>();
    filter->SetFloatParameter(qel::RegisterFilterParameters().keyTracking, 1.0f);
    std::array<std::vector<float>, 2> buffers { std::vector<float>(kBlock, 0.1f), std::vector<float>(kBlock, -0.1f) };
    std::array<float*, 2> table { buffers[0].data(), buffers[1].data() };
    qel::Bus bus(qel::ChannelSetType::Stereo, kBlock, table.data());
    qel::RenderContext context;
    context.SetSampleRate(kRate);
    qel::EventBuffer events;
    filter->Prepare(kBlock, kRate);
    filter->InitOutputBus(0, &bus);
    filter->SetPerVoice(true);
    std::vector<std::unique_ptr<qel::VoiceContext>> contexts;
    for (int v = 0; v < voices; ++v)
    {
        contexts.push_back(std::make_unique<qel::VoiceContext>(1u << 16));
        context.SetVoiceContext(contexts.back().get());
        qel::RenderEvent note {};
        note.type = qel::EventType::NoteOn;
        note.data1 = 36 + v;
        note.data2 = 100;
        filter->StartVoice(context, note);
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        for (auto& voice : contexts)
        {
            context.SetVoiceContext(voice.get());
            bus.SetBuffers(table.data());
            bus.SetNumFrames(kBlock);
            bus.SetSilent(false);
            filter->ProcessEvents(context, events, kBlock);
            filter->Render(context, kBlock);
        }
        context.SetVoiceContext(nullptr);
        context.BeginBlock(kBlock);
        benchmark::DoNotOptimize(buffers[0].data());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& voice : contexts)
        voice->Release();
    filter->InitOutputBus(0, nullptr);
    const double frames = double(state.iterations()) * kBlock;
    state.counters["ns_per_voice_frame"] = seconds * 1.0e9 / (frames * voices);
    state.counters["core_percent_64_voices"] = seconds / (frames / kRate) * 100.0;
}

void BM_VoiceClonesLowPass12(benchmark::State& state) { PerVoice<qel::IIRLFOFilter>(state); }
void BM_VoiceClonesLowPass24(benchmark::State& state) { PerVoice<qel::MoogFilter>(state); }
BENCHMARK(BM_VoiceClonesLowPass12);
void BM_VoiceClonesVCF20(benchmark::State& state) { PerVoice<qel::MS20Filter>(state); }
void BM_VoiceClonesDualVCF20(benchmark::State& state) { PerVoice<qel::MS20DualFilter>(state); }
BENCHMARK(BM_VoiceClonesLowPass24);
BENCHMARK(BM_VoiceClonesVCF20);
BENCHMARK(BM_VoiceClonesDualVCF20);

} // namespace
