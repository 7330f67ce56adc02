// Building a layer of many keygroups, as program importers do region by region: the time to add
// each keygroup, and the heap each one takes (its own and the layer's key lists), at 1,000 and
// 10,000 keygroups. Flat per-keygroup figures mean the whole build is linear.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <vector>

#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"

namespace
{

double KeygroupAddBenchHeapBytes()
{
    // Small blocks from the arenas and large ones mapped on their own.
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

/** Keygroups of one key each over the keyboard, four velocity zones per key, like an import. */
std::vector<std::shared_ptr<qel::Keygroup>> KeygroupAddBenchRegions(int count)
{
    std::vector<std::shared_ptr<qel::Keygroup>> keygroups;
    keygroups.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        auto keygroup = std::make_shared<qel::Keygroup>(qel::String()); // named by the layer, as imports are
        const int key = (i / 4) % 128;
        keygroup->SetLowKey(key);
        keygroup->SetHighKey(key);
        keygroup->SetLowVelocity(1 + 32 * (i % 4));
        keygroup->SetHighVelocity(32 + 32 * (i % 4) - (i % 4 == 3 ? 1 : 0));
        keygroups.push_back(std::move(keygroup));
    }
    return keygroups;
}

/** range(0) keygroups added to an empty layer; time per item is time per keygroup. */
void BM_AddKeygroupsToLayer(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    double ownBytes = 0.0;
    double layerBytes = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const double before = KeygroupAddBenchHeapBytes();
        std::vector<std::shared_ptr<qel::Keygroup>> keygroups = KeygroupAddBenchRegions(count);
        auto layer = std::make_shared<qel::Layer>(qel::String("Layer"));
        const double made = KeygroupAddBenchHeapBytes();
        state.ResumeTiming();

        for (auto& keygroup : keygroups)
            layer->AddKeygroup(std::move(keygroup));

        state.PauseTiming();
        ownBytes = made - before;
        layerBytes = KeygroupAddBenchHeapBytes() - made;
        benchmark::DoNotOptimize(layer->GetKeygroupsForKey(60).size());
        layer.reset();
        keygroups.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["keygroup_bytes"] = ownBytes / count;
    state.counters["layer_bytes_per_keygroup"] = layerBytes / count;
}

BENCHMARK(BM_AddKeygroupsToLayer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
