// Dense events through the processors that play or route them, from the first block through the
// blocks that take them all (512 frames at 48 kHz). Time per item is time per event;
// "longest_block_us" is the block that held the audio thread longest.
//   - the sequencer track starting a pattern of range(0) notes a beat long at one time, or a
//     frame apart, and recording a burst of range(0) note events spread over one block;
//   - the arpeggiator and the layer rules (three layers in turn) given range(0) controllers or
//     notes at the start of one block.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "engine/events/Arpeggiator.h"
#include "engine/events/Dimension.h"
#include "engine/sequencers/SequencerTrack.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"

#include "EventBlockTiming.h"

namespace
{

constexpr std::uint32_t denseBenchBlock = 512;
constexpr float denseBenchRate = 48000.0f;

qel::RenderEvent DenseBenchEvent(qel::EventType type, std::uint64_t time, int data1, int data2)
{
    qel::RenderEvent e {};
    e.type = type;
    e.time = time;
    e.data1 = data1;
    e.data2 = data2;
    e.vol = 1.0f;
    return e;
}

void DenseBenchBlocks(qel::EventProcessor& processor, qel::RenderContext& context, int blocks,
                      const std::vector<qel::RenderEvent>& first, double& longest)
{
    qel::bench::TimeEventBlocks(processor, context, denseBenchBlock, blocks, first, longest);
}

void DenseBenchContext(qel::RenderContext& context)
{
    context.SetSampleRate(denseBenchRate);
    context.tempo = 120.0f;
}

void SequencerTrackBenchStart(benchmark::State& state, double spacing)
{
    const auto notes = static_cast<int>(state.range(0));
    qel::RenderContext context;
    DenseBenchContext(context);
    const int blocks = notes / static_cast<int>(qel::EventProcessor::maxEventsPerBlock) + 2
                       + static_cast<int>(notes * spacing * 24000.0 / denseBenchBlock);
    qel::SequencerTrack track;
    track.EditPattern(0, [&](qel::Sequence& s) {
        s.SetLength(64.0);
        for (int i = 0; i < notes; ++i)
            s.AddEvent(qel::SequenceEvent(20 + i % 100, i * spacing, 1.0, 0.8));
    });
    track.Prepare(static_cast<std::uint16_t>(denseBenchBlock), denseBenchRate);
    // Each run starts the pattern from its beginning and stops it after the last block.
    qel::RenderEvent start {};
    qel::LoopPlayersStart {0, true, 0.0}.WriteTo(start);
    const qel::RenderEvent stop = DenseBenchEvent(qel::EventType::StopLoopPlayers, 0, 0, 0);
    double longest = 0.0;
    for (auto _ : state)
    {
        DenseBenchBlocks(track, context, blocks, {start}, longest);
        DenseBenchBlocks(track, context, 1, {stop}, longest);
    }
    state.SetItemsProcessed(state.iterations() * notes);
    state.counters["longest_block_us"] = longest;
}

void BM_SequencerTrackNotesAtOneTime(benchmark::State& state)
{
    SequencerTrackBenchStart(state, 0.0);
}

void BM_SequencerTrackNotesAFrameApart(benchmark::State& state)
{
    SequencerTrackBenchStart(state, 1.0 / 24000.0);
}

void BM_SequencerTrackRecordingABurst(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    qel::RenderContext context;
    DenseBenchContext(context);
    qel::SequencerTrack track;
    track.SetRecord(true);
    track.Prepare(static_cast<std::uint16_t>(denseBenchBlock), denseBenchRate);
    qel::RenderEvent start {};
    qel::LoopPlayersStart {0, true, 0.0}.WriteTo(start);
    double longest = 0.0;
    DenseBenchBlocks(track, context, 1, {start}, longest);
    std::vector<qel::RenderEvent> burst;
    for (int i = 0; i < count; ++i)
        burst.push_back(DenseBenchEvent(i % 2 == 0 ? qel::EventType::NoteOn : qel::EventType::NoteOff,
                                        static_cast<std::uint64_t>(i) * denseBenchBlock / count, 30 + i % 50, 100));
    longest = 0.0;
    // Nothing is committed: the pattern stays empty, and what is recorded beyond the ring is
    // counted as dropped.
    for (auto _ : state)
        DenseBenchBlocks(track, context, 1, burst, longest);
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["longest_block_us"] = longest;
}

void BM_ArpeggiatorControllerBurst(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    qel::RenderContext context;
    DenseBenchContext(context);
    qel::Arpeggiator arpeggiator {qel::String()};
    arpeggiator.Prepare(static_cast<std::uint16_t>(denseBenchBlock), denseBenchRate);
    std::vector<qel::RenderEvent> burst;
    for (int i = 0; i < count; ++i)
        burst.push_back(DenseBenchEvent(qel::EventType::Controller, 0, 1, i % 128));
    double longest = 0.0;
    for (auto _ : state)
        DenseBenchBlocks(arpeggiator, context, 1, burst, longest);
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["longest_block_us"] = longest;
}

void BM_LayerRulesRoundRobinBurst(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    qel::RenderContext context;
    DenseBenchContext(context);
    auto program = std::make_shared<qel::Program>();
    auto rules = std::make_shared<qel::Dimension>();
    rules->SetController(int(qel::DimensionController::cycle));
    for (int i = 0; i < 3; ++i)
    {
        const std::string name = "Layer " + std::to_string(i);
        program->AddLayer(std::make_shared<qel::Layer>(qel::String(name.c_str())));
        auto node = std::make_shared<qel::DimensionNode>(qel::String(("Rule " + std::to_string(i)).c_str()));
        qel::DimensionProperties zone = qel::DimensionProperties::For(qel::DimensionController::cycle);
        zone.index = i;
        node->SetProperties(std::make_unique<qel::DimensionProperties>(zone));
        node->AddTarget(qel::String(name.c_str()));
        rules->AddChildNode(std::move(node));
    }
    qel::Dimension& dimension = *rules;
    program->AddEventProcessor(std::move(rules));
    dimension.ResolveReferences();
    dimension.Prepare(static_cast<std::uint16_t>(denseBenchBlock), denseBenchRate);
    std::vector<qel::RenderEvent> burst;
    for (int i = 0; i < count; ++i)
        burst.push_back(DenseBenchEvent(qel::EventType::NoteOn, 0, 20 + i % 100, 100));
    double longest = 0.0;
    for (auto _ : state)
        DenseBenchBlocks(dimension, context, 1, burst, longest);
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["longest_block_us"] = longest;
}

} // namespace

BENCHMARK(BM_SequencerTrackNotesAtOneTime)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequencerTrackNotesAFrameApart)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequencerTrackRecordingABurst)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArpeggiatorControllerBurst)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerRulesRoundRobinBurst)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
