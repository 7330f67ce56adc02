// Cost of the reverbs per stereo instance at 48 kHz, rendered through the element as the engine
// does: the plain algorithmic reverb, the Nimbrel reverb at Quality 2, 3 and 4 and the convolver with a 3 s stereo impulse at 64- and
// 256-frame blocks. Each reports its share of one core and says when it misses its budget.

#include "effects/delay-reverb/AlgorithmicReverb.h"
#include "effects/delay-reverb/Convolver.h"
#include "effects/delay-reverb/Nimbrel.h"

#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr float kRate = 48000.0f;

/** One stereo effect on its own bus. */
class Rig
{
public:
    Rig(std::shared_ptr<qel::BasicProcessingElement> element, std::uint32_t block)
        : effect(std::move(element)), frames(block), left(block), right(block)
    {
        table[0] = left.data(), table[1] = right.data();
        bus = std::make_unique<qel::Bus>(qel::ChannelSetType::Stereo, 0, table);
        context.SetSampleRate(kRate);
        effect->Prepare(static_cast<std::uint16_t>(block), kRate);
        effect->InitOutputBus(0, bus.get());
    }
    ~Rig() { effect->InitOutputBus(0, nullptr); }

    void Block(std::mt19937& noise)
    {
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        left[0] = u(noise), right[0] = u(noise);
        bus->SetBuffers(table);
        bus->SetNumFrames(frames);
        bus->SetSilent(false);
        events.clear();
        effect->ProcessEvents(context, events, frames);
        effect->Render(context, frames);
        context.BeginBlock(frames);
    }

    std::shared_ptr<qel::BasicProcessingElement> effect;
    std::uint32_t frames;

private:
    std::vector<float> left, right;
    float* table[2] {};
    std::unique_ptr<qel::Bus> bus;
    qel::RenderContext context;
    qel::EventBuffer events;
};

void Run(benchmark::State& state, Rig& rig, double budget)
{
    std::mt19937 noise(5);
    for (int i = 0; i < 50; ++i)
        rig.Block(noise);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        rig.Block(noise);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audio = static_cast<double>(state.iterations()) * rig.frames / kRate;
    const double share = audio > 0.0 ? seconds / audio : 0.0;
    state.counters["core_share"] = share;
    state.counters["ns_per_channel_sample"] =
        audio > 0.0 ? seconds * 1e9 / (audio * kRate * 2.0) : 0.0;
    if (share > budget)
        state.SetLabel("over budget");
}

void BM_PlainReverbStereo(benchmark::State& state)
{
    Rig rig(std::make_shared<qel::PlainReverb>(), static_cast<std::uint32_t>(state.range(0)));
    Run(state, rig, 0.05);
}
BENCHMARK(BM_PlainReverbStereo)->Arg(256)->UseRealTime();

void BM_NimbrelStereo(benchmark::State& state)
{
    auto nimbrel = std::make_shared<qel::Nimbrel>();
    Rig rig(nimbrel, 256);
    nimbrel->SetIntParameter(qel::Nimbrel::Ids()[std::size_t(qel::NimbrelParam::Quality)], static_cast<int>(state.range(0)));
    nimbrel->SetBoolParameter(qel::Nimbrel::Ids()[std::size_t(qel::NimbrelParam::DiffusionOnOff)], true);
    Run(state, rig, 0.05);
}
BENCHMARK(BM_NimbrelStereo)->Arg(2)->Arg(3)->Arg(4)->UseRealTime();

void BM_ConvolverStereo3s(benchmark::State& state)
{
    auto convolver = std::make_shared<qel::Convolver>();
    Rig rig(convolver, static_cast<std::uint32_t>(state.range(0)));
    qel::RawImpulse impulse;
    impulse.sampleRate = kRate;
    std::mt19937 generator(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const auto frames = static_cast<std::size_t>(3.0f * kRate);
    for (int c = 0; c < 2; ++c)
    {
        std::vector<float> h(frames);
        for (std::size_t i = 0; i < frames; ++i)
            h[i] = u(generator) * std::exp(-3.0f * static_cast<float>(i) / static_cast<float>(frames));
        impulse.channels.push_back(std::move(h));
    }
    convolver->WaitForRebuild();
    convolver->SetImpulse(std::move(impulse));
    Run(state, rig, 0.05);
}
BENCHMARK(BM_ConvolverStereo3s)->Arg(64)->Arg(256)->UseRealTime();

} // namespace
