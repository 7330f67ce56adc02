// Cost of the delays per instance at 48 kHz and 256-frame blocks (stereo unless named), rendered
// through the element as the engine does, the input noise included: the simple delay (cubic
// reads) and the stereo delay, both with feedback through the knob filter, the fat delay's four
// lines, the ping-pong delay on eight channels, the FX delay (stereo and surround panned), the
// dual delay fully modulated, the beat repeat looping, the analog tape delay (wobbling cubic
// reads and the tube curve), the tape echo (three heads and the spring reverb), the feedback
// machine with one insert in its loop and the track delay in the middle of a glide.
// Each reports its share of one core and says when it misses its 1 % budget.

#include "effects/delay-reverb/BeatRepeat.h"
#include "effects/delay-reverb/Buzz.h"
#include "effects/delay-reverb/DualDelay.h"
#include "effects/delay-reverb/FatDelay.h"
#include "effects/delay-reverb/FxDelay.h"
#include "effects/delay-reverb/PingPongDelay.h"
#include "effects/delay-reverb/SimpleDelay.h"
#include "effects/delay-reverb/TapeEcho.h"
#include "effects/delay-reverb/TrackDelay.h"
#include "effects/dynamics/FeedbackMachine.h"
#include "effects/dynamics/Gain.h"

#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "engine/synth/AuxEffect.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr float kDelayBenchRate = 48000.0f;

/** One effect on its own bus (stereo unless told). */
class DelayRig
{
public:
    DelayRig(std::shared_ptr<qel::BasicProcessingElement> element, std::uint32_t block, std::uint32_t width = 2)
        : effect(std::move(element)), frames(block), channels(width), buffers(width, std::vector<float>(block)),
          table(width)
    {
        for (std::uint32_t c = 0; c < width; ++c)
            table[c] = buffers[c].data();
        bus = std::make_unique<qel::Bus>(static_cast<qel::ChannelSetType>(width), 0, table.data());
        context.SetSampleRate(kDelayBenchRate);
        effect->Prepare(static_cast<std::uint16_t>(block), kDelayBenchRate);
        effect->InitOutputBus(0, bus.get());
    }
    ~DelayRig() { effect->InitOutputBus(0, nullptr); }

    void Block(std::mt19937& noise)
    {
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        for (auto& channel : buffers)
            for (auto& x : channel)
                x = u(noise);
        bus->SetBuffers(table.data());
        bus->SetNumFrames(frames);
        bus->SetSilent(false);
        events.clear();
        effect->ProcessEvents(context, events, frames);
        effect->Render(context, frames);
        context.BeginBlock(frames);
    }

    std::shared_ptr<qel::BasicProcessingElement> effect;
    std::uint32_t frames;
    std::uint32_t channels;

private:
    std::vector<std::vector<float>> buffers;
    std::vector<float*> table;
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
    state.counters["ns_per_channel_sample"] = audio > 0.0 ? seconds * 1e9 / (audio * kDelayBenchRate * rig.channels) : 0.0;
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

void BM_PingPongDelay8Channels(benchmark::State& state)
{
    auto delay = std::make_shared<qel::PingPongDelay>();
    delay->SetFloatParameter(qel::GetPingPongDelayParameterIds().cutoff, -0.3f);
    DelayRig rig(delay, 256, 8);
    RunDelay(state, rig);
}
BENCHMARK(BM_PingPongDelay8Channels)->UseRealTime();

void BM_FxDelayStereo(benchmark::State& state)
{
    auto delay = std::make_shared<qel::FxDelay>();
    const auto& ids = qel::GetFxDelayParameterIds();
    delay->SetFloatParameter(ids.feedback, 0.7f);
    delay->SetFloatParameter(ids.cutoff, -0.4f); // the filter and the drive
    DelayRig rig(delay, 256);
    RunDelay(state, rig);
}
BENCHMARK(BM_FxDelayStereo)->UseRealTime();

void BM_FxDelay8Channels(benchmark::State& state)
{
    auto delay = std::make_shared<qel::FxDelay>();
    const auto& ids = qel::GetFxDelayParameterIds();
    delay->SetFloatParameter(ids.feedback, 0.7f);
    delay->SetFloatParameter(ids.cutoff, 0.4f);
    DelayRig rig(delay, 256, 8);
    RunDelay(state, rig);
}
BENCHMARK(BM_FxDelay8Channels)->UseRealTime();

void BM_DualDelayStereo(benchmark::State& state)
{
    auto delay = std::make_shared<qel::DualDelay>();
    const auto& ids = qel::GetDualDelayParameterIds();
    delay->SetFloatParameter(ids.modDepth, 20.0f); // gliding reads on both lines
    delay->SetFloatParameter(ids.peakGain, -6.0f); // the peak in the loop
    delay->SetFloatParameter(ids.rotation, 30.0f); // every matrix term
    delay->SetFloatParameter(ids.inputRotation, 0.3f);
    delay->SetFloatParameter(ids.outputWidth, 0.7f);
    delay->SetFloatParameter(ids.feedback, 0.7f);
    DelayRig rig(delay, 256);
    RunDelay(state, rig);
}
BENCHMARK(BM_DualDelayStereo)->UseRealTime();

void BM_BeatRepeatStereo(benchmark::State& state)
{
    auto repeat = std::make_shared<qel::BeatRepeat>();
    const auto& ids = qel::GetBeatRepeatParameterIds();
    repeat->SetFloatParameter(ids.time, 0.1f);
    repeat->SetBoolParameter(ids.active, true); // recording, then looping
    DelayRig rig(repeat, 256);
    RunDelay(state, rig);
}
BENCHMARK(BM_BeatRepeatStereo)->UseRealTime();

void BM_AnalogTapeDelayStereo(benchmark::State& state)
{
    auto delay = std::make_shared<qel::Buzz>();
    const auto& ids = qel::GetBuzzParameterIds();
    delay->SetIntParameter(ids.distortionMode, 1); // two curves and the pre-gain
    delay->SetFloatParameter(ids.feedback, 0.6f);
    delay->SetFloatParameter(ids.spread, 1.5f);
    DelayRig rig(delay, 256);
    RunDelay(state, rig);
}
BENCHMARK(BM_AnalogTapeDelayStereo)->UseRealTime();

void BM_TapeEchoStereo(benchmark::State& state)
{
    auto echo = std::make_shared<qel::TapeEcho>();
    const auto& ids = qel::GetTapeEchoParameterIds();
    echo->SetIntParameter(ids.mode, 11); // three heads and the spring reverb
    echo->SetFloatParameter(ids.feedback, 0.8f);
    echo->SetFloatParameter(ids.bass, 3.0f);
    DelayRig rig(echo, 256);
    RunDelay(state, rig);
}
BENCHMARK(BM_TapeEchoStereo)->UseRealTime();

void BM_FeedbackMachineStereo(benchmark::State& state)
{
    auto machine = std::make_shared<qel::FeedbackMachine>();
    auto gain = std::make_shared<qel::Gain>();
    gain->SetFloatParameter(qel::Gain::VolumeId(), 0.9f);
    machine->GetAuxes()[0]->AddInsert(gain); // one chain with one insert, rendered every 64 frames
    DelayRig rig(machine, 256);
    RunDelay(state, rig);
}
BENCHMARK(BM_FeedbackMachineStereo)->UseRealTime();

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
