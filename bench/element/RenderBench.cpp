#include "engine/element/Engine.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/EventProcessor.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/FlushToZero.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

// The cost of one block through a small tree: the engine root, four gain stages with a modulated
// gain each (one with an event processor in its chain), a parameter event per block. Measures the
// frame around the elements' work (events, pending values, holders, the sub-block loop), so the
// elements themselves do as little as possible.

namespace
{

using namespace qel;

struct GainState : ProcessingElementState
{
    using ProcessingElementState::ProcessingElementState;
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    float gain = 1.0f;
};

std::uint32_t GainId()
{
    static const std::uint32_t id = ParameterRegistry::GetInstance().RegisterFloat(ParameterDescription<float>(
        "BenchGain", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr, ParameterAccess::ReadWrite,
        ParameterScope::State, 1.0f));
    return id;
}

/** Writes gain x 0.25 into output 0, sub-block by sub-block. */
class GainStage : public ProcessingElement
{
public:
    explicit GainStage(const String& name) : ProcessingElement("BenchGain", name)
    {
        SetStates(std::make_unique<GainState>(*this), std::make_unique<GainState>(*this));
        SetPerVoice(false);
        SetReceivesEvents(true);
        ParameterInfoList<float> floats;
        floats.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(GainId()), *this,
                                           &GainStage::SetGain, &GainStage::GetGain));
        AddParameters("BenchGain", std::move(floats));
    }

    void SetGain(GainState& state, float gain) { state.gain = gain; }
    float GetGain(const GainState& state) const { return state.gain; }

protected:
    void ProcessBlock(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames) noexcept override
    {
        const auto& state = static_cast<GainState&>(base);
        float* const* channels = GetOutput(0)->GetWritableBuffers();
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                channels[c][state.subBlockPosition + i] = 0.25f * state.gain;
    }
};

/** Passes the events on untouched. */
class PassThrough : public EventProcessor
{
public:
    PassThrough() : EventProcessor("BenchPass", String()) {}
};

void RenderSmallTree(benchmark::State& benchState)
{
    const auto blockSize = static_cast<std::uint32_t>(benchState.range(0));
    Engine engine("qel");
    std::vector<GainStage*> stages;
    for (int i = 0; i < 4; ++i)
    {
        auto stage = std::make_shared<GainStage>(String("Stage %1").Arg(i));
        stages.push_back(stage.get());
        engine.AddProcessingChild(std::move(stage));
    }
    stages[0]->AddEventProcessor(std::make_shared<PassThrough>());

    std::vector<float> left(blockSize, 0.0f);
    std::vector<float> right(blockSize, 0.0f);
    std::array<float*, 2> table { left.data(), right.data() };
    Bus bus(ChannelSetType::Stereo, blockSize, nullptr);
    engine.Prepare(static_cast<std::uint16_t>(blockSize), 48000.0f);
    engine.InitOutputBus(0, &bus);

    RenderContext context;
    context.SetSampleRate(48000.0f);
    EventBuffer events;
    events.reserve(16);

    const ScopedFlushToZero flushToZero;
    float gain = 0.5f;
    for (auto _ : benchState)
    {
        // A new gain every block keeps the holders gliding and the sub-block loop busy.
        RenderEvent change {};
        change.time = blockSize / 2;
        ParameterChange { GainId(), false, 0, false, false, stages[1], gain }.WriteTo(change);
        events.push_back(change);
        gain = gain > 0.9f ? 0.1f : gain + 0.05f;

        bus.SetBuffers(table.data());
        engine.ProcessEvents(context, events, blockSize);
        engine.Render(context, blockSize);
        events.clear();
        context.BeginBlock(blockSize);
        benchmark::DoNotOptimize(left.data());
    }
    benchState.SetItemsProcessed(benchState.iterations() * blockSize);
}

} // namespace

BENCHMARK(RenderSmallTree)->Arg(32)->Arg(128)->Arg(512);
