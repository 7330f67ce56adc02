// Cost of the delays per stereo instance at 48 kHz and 256-frame blocks, rendered through the
// element as the engine does: the simple delay (cubic reads) and the stereo delay, both with
// feedback through the knob filter, the fat delay's four lines and the track delay in the middle
// of a glide. Each reports its share of one core and says when it misses
// its 1 % budget.

#include "effects/delay-reverb/FatDelay.h"
#include "effects/delay-reverb/SimpleDelay.h"
#include "effects/delay-reverb/TrackDelay.h"

#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr float kDelayBenchRate = 48000.0f;

/** One effect on its own stereo bus. */
class DelayRig
{
public:
    DelayRig(std::shared_ptr<qel::BasicProcessingElement> element, std::uint32_t block)
        : effect(std::move(element)), frames(block), left(block), right(block)
    {
        table[0] = left.data(), table[1] = right.data();
        bus = std::make_unique<qel::Bus>(qel::ChannelSetType::Stereo, 0, table);
        context.SetSampleRate(kDelayBenchRate);
        effect->Prepare(static_cast<std::uint16_t>(block), kDelayBenchRate);
        effect->InitOutputBus(0, bus.get());
    }
    ~DelayRig() { effect->InitOutputBus(0, nullptr); }

    void Block(std::mt19937& noise)
    {
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        for (std::uint32_t i = 0; i < frames; ++i)
            left[i] = u(noise), right[i] = u(noise);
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

void RunDelay(benchmark::State& state, DelayRig& rig)
{
    std::mt19937 noise(5);
    for (int i = 0; i < 50; ++i)
        rig.Block(noise);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        rig.Block(noise);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audio = static_cast<double>(state.iterations()) * rig.frames / kDelayBenchRate;
    const double share = audio > 0.0 ? seconds / audio : 0.0;
    state.counters["core_share"] = share;
    state.counters["ns_per_channel_sample"] = audio > 0.0 ? seconds * 1e9 / (audio * kDelayBenchRate * 2.0) : 0.0;
    if (share > 0.01)
        state.SetLabel("over budget");
}

void BM_SimpleDelayStereo(benchmark::State& state)
{
    auto delay = std::make_shared<qel::SimpleDelay>();
    const auto& ids = qel::GetSimpleDelayParameterIds();
    delay->SetFloatParameter(ids.delayTime, 0.3333f); // a fractional read
    delay->SetFloatParameter(ids.feedback, 0.7f);
    delay->SetFloatParameter(ids.cutoff, -0.4f);
    DelayRig rig(delay, 256);
    RunDelay(state, rig);
}
BENCHMARK(BM_SimpleDelayStereo)->UseRealTime();

void BM_StereoDelayStereo(benchmark::State& state)
{
    auto delay = std::make_shared<qel::StereoDelay>();
    const auto& ids = qel::GetStereoDelayParameterIds();
    delay->SetFloatParameter(ids.feedback, 0.7f);
    delay->SetFloatParameter(ids.cutoff, 0.4f);
    DelayRig rig(delay, 256);
    RunDelay(state, rig);
}
BENCHMARK(BM_StereoDelayStereo)->UseRealTime();

void BM_FatDelayStereo(benchmark::State& state)
{
    auto delay = std::make_shared<qel::FatDelay>();
    const auto& ids = qel::GetFatDelayParameterIds();
    delay->SetFloatParameter(ids.diffusion, 0.3f); // four fractional reads
    delay->SetFloatParameter(ids.feedback, 0.6f);
    delay->SetFloatParameter(ids.cutoff, -0.3f);
    DelayRig rig(delay, 256);
    RunDelay(state, rig);
}
BENCHMARK(BM_FatDelayStereo)->UseRealTime();

void BM_TrackDelayGlidingStereo(benchmark::State& state)
{
    auto delay = std::make_shared<qel::TrackDelay>();
    DelayRig rig(delay, 256);
    std::mt19937 noise(9);
    rig.Block(noise);
    delay->SetFloatParameter(qel::TrackDelay::GetDelayTimeParameterId(), 5.0f); // a 5 s glide
    RunDelay(state, rig);
}
BENCHMARK(BM_TrackDelayGlidingStereo)->UseRealTime();

} // namespace
