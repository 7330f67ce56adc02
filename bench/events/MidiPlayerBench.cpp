// The MIDI player starting a dense sequence: range(0) notes a beat long at one time (a file can
// hold 20,000 at beat 0) or a frame apart, played from the trigger through the blocks that take
// them all (256 frames at 48 kHz). Time per item is time per note; "longest_block_us" is the
// block that held the audio thread longest.

#include <benchmark/benchmark.h>

#include <vector>

#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "engine/events/MidiPlayer.h"

#include "EventBlockTiming.h"

namespace
{

constexpr std::uint32_t midiPlayerBenchBlock = 256;
constexpr float midiPlayerBenchRate = 48000.0f;

void MidiPlayerBenchStart(benchmark::State& state, double spacing)
{
    const auto notes = static_cast<int>(state.range(0));
    std::vector<qel::MidiPlayer::Event> sequence;
    for (int i = 0; i < notes; ++i)
        sequence.push_back({ i * spacing, 0, qel::MidiPlayer::EventKind::note, 20 + i % 100, 100, 1.0 });
    qel::MidiPlayer player;
    player.SetSequence(std::move(sequence), 64.0);
    qel::RenderContext context;
    context.SetSampleRate(midiPlayerBenchRate);
    player.Prepare(static_cast<std::uint16_t>(midiPlayerBenchBlock), midiPlayerBenchRate);
    // Enough blocks for one block's share at a time, and past the last note's start.
    const int blocks = notes / static_cast<int>(qel::MidiPlayer::maxEventsPerBlock) + 2
                       + static_cast<int>(notes * spacing * 24000.0 / midiPlayerBenchBlock);

    qel::RenderEvent trigger {};
    trigger.type = qel::EventType::NoteOn;
    trigger.data1 = 60;
    trigger.data2 = 100;

    double longest = 0.0;
    for (auto _ : state)
        qel::bench::TimeEventBlocks(player, context, midiPlayerBenchBlock, blocks, {trigger}, longest);
    state.SetItemsProcessed(state.iterations() * notes);
    state.counters["longest_block_us"] = longest;
}

void BM_MidiPlayerNotesAtOneTime(benchmark::State& state)
{
    MidiPlayerBenchStart(state, 0.0);
}

void BM_MidiPlayerNotesAFrameApart(benchmark::State& state)
{
    MidiPlayerBenchStart(state, 1.0 / 24000.0);
}

} // namespace

BENCHMARK(BM_MidiPlayerNotesAtOneTime)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MidiPlayerNotesAFrameApart)->Arg(20000)->Unit(benchmark::kMillisecond);
