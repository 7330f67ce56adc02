// Tree overhead per voice: voices started and rendered per second through Synth, Part, Program
// and Layer, with a trivial voice source (a DC level per voice) in place of a real keygroup, so
// the figures show what the tree itself costs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "engine/synth/Synth.h"
#include "tests/synth/KeygroupStandIn.h"

namespace
{

using namespace qel;
using namespace qel::test;

constexpr std::uint32_t blockSize = 64;

struct BenchTree
{
    BenchTree()
    {
        synth = std::make_shared<Synth>();
        auto part = std::make_shared<Part>(0, 0, false);
        auto program = std::make_shared<Program>();
        auto layerPtr = std::make_shared<Layer>(String());
        layer = layerPtr.get();
        layerPtr->AddKeygroup(std::make_shared<KeygroupStandIn>());
        program->AddLayer(layerPtr);
        part->SetProgram(program);
        synth->AddPart(part);
        harness = std::make_unique<NodeHarness>(synth, 48000.0f, blockSize);
    }

    std::shared_ptr<Synth> synth;
    Layer* layer = nullptr;
    std::unique_ptr<NodeHarness> harness;
};

/** Blocks of 64 frames that each start range(0) notes; the layer limit of 64 makes every start
    steal once it is reached. Items: voices started. */
void BM_VoiceStarts(benchmark::State& state)
{
    BenchTree tree;
    tree.layer->SetVoiceLimit(64);
    const int notesPerBlock = static_cast<int>(state.range(0));

    std::vector<RenderEvent> events;
    int key = 0;
    std::int64_t started = 0;
    for (auto _ : state)
    {
        events.clear();
        for (int i = 0; i < notesPerBlock; ++i)
        {
            events.push_back(NoteOn(key, 100, static_cast<std::uint64_t>(i * blockSize / notesPerBlock)));
            events.push_back(NoteOff(key, blockSize - 1));
            key = (key + 1) % 128;
        }
        tree.harness->Render(events, blockSize);
        started += notesPerBlock;
    }
    state.SetItemsProcessed(started);
    state.SetLabel("items = voices started");
}
BENCHMARK(BM_VoiceStarts)->Arg(1)->Arg(8)->Arg(32);

/** range(0) voices held, rendered in blocks of 64 frames. Items: voice-blocks rendered. */
void BM_SoundingVoices(benchmark::State& state)
{
    BenchTree tree;
    const int voices = static_cast<int>(state.range(0));
    tree.layer->SetVoiceLimit(voices);
    // The layer queues at most 128 events a block: start the voices over several blocks.
    for (int first = 0; first < voices; first += 64)
    {
        std::vector<RenderEvent> notes;
        for (int i = first; i < std::min(voices, first + 64); ++i)
            notes.push_back(NoteOn(i % 128, 100));
        tree.harness->Render(notes, blockSize);
    }
    if (tree.layer->GetActiveVoiceCount() != static_cast<std::uint32_t>(voices))
        state.SkipWithError("not every voice started");

    const std::vector<RenderEvent> none;
    for (auto _ : state)
        tree.harness->Render(none, blockSize);
    state.SetItemsProcessed(state.iterations() * voices);
    state.SetLabel("items = voice blocks of 64 frames");
}
BENCHMARK(BM_SoundingVoices)->Arg(1)->Arg(16)->Arg(64)->Arg(256);

} // namespace
