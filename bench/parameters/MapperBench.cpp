// MapBlock of the mappers and Apply of the modulation types over a 512-value block.

#include "engine/parameters/AdditiveParameterModulation.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/LinearParameterMapper.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{

// Times in-place work on float blocks in two loops. The mapper cases each build a mapper and hand
// it to one shared loop, while the modulation case has a loop of its own and builds its signal
// from four 0 or 1 arguments. Both loops refill the block before every pass, so the time of that
// copy is in every figure.
constexpr std::uint32_t blockSize = 512;

// A ramp from 0 to 1 with both ends included: dividing by blockSize - 1 makes the last value 511 /
// 511 = 1, where dividing by 512 would stop at about 0.998.
std::vector<float> Positions()
{
    std::vector<float> positions(blockSize);
    for (std::uint32_t i = 0; i < blockSize; ++i)
        positions[i] = static_cast<float>(i) / static_cast<float>(blockSize - 1);
    return positions;
}

// The mapper is held by reference only, so callers may pass a temporary: it lives until this call
// returns.
void MapBlock(benchmark::State& state, const qel::ParameterMapper& mapper)
{
    const auto positions = Positions();
    std::vector<float> values(blockSize);
    for (auto _ : state)
    {
        // The mapping overwrites its input, so without this refill the second pass would map
        // values that are already mapped.
        values = positions;
        mapper.MapBlock(nullptr, values.data(), blockSize);
        benchmark::DoNotOptimize(values.data());
        // Makes the compiler treat the written values as read, so that it can't drop the stores.
        benchmark::ClobberMemory();
    }
    // The cast comes first so that the product is formed in 64 bits; the reported rate is in
    // values, not blocks.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * blockSize);
}

void BM_MapBlockLinear(benchmark::State& state)
{
    MapBlock(state, qel::LinearParameterMapper(20.0f, 200.0f));
}

void BM_MapBlockLog(benchmark::State& state)
{
    MapBlock(state, qel::LogMapper(20.0f, 20000.0f, 0.0f));
}

void BM_MapBlockSyncLogUnsynced(benchmark::State& state)
{
    MapBlock(state, qel::SyncLogMapper(0.01f, 10.0f, 0.01f));
}

void BM_MapBlockCurve(benchmark::State& state)
{
    MapBlock(state, qel::CurveMapper(0.0f, 10.0f, 0.9f));
}

void BM_MapBlockBipolarLog(benchmark::State& state)
{
    MapBlock(state, qel::BipolarLogMapper(1000.0f, 40.0f));
}

// Squares each value, so 0.5 becomes 0.25 while 0 and 1 stay put; the flag is ignored.
class InvertingMapper final : public qel::ModulationSignalMapper
{
public:
    void MapSignal(const float* input, float* output, std::uint32_t count, bool) const noexcept override
    {
        for (std::uint32_t i = 0; i < count; ++i)
            output[i] = input[i] * input[i];
    }
};

/** range(0): 0 additive, 1 multiplicative; range(1): 0 constant source, 1 varying; range(2): 0
    scalar ratio, 1 ratio per value; range(3): 1 inverted through a mapper. */
void BM_Apply(benchmark::State& state)
{
    const qel::AdditiveParameterModulation additive;
    const qel::MultiplicativeParameterModulation multiplicative;
    // Both branches are cast to the base because the conditional operator finds no common type
    // between two sibling classes.
    const qel::ParameterModulationType& type = state.range(0) == 0
        ? static_cast<const qel::ParameterModulationType&>(additive)
        : static_cast<const qel::ParameterModulationType&>(multiplicative);

    const auto source = Positions();
    const std::vector<float> ratio(blockSize, 0.5f);
    const InvertingMapper mapper;

    qel::ModulationSignal signal;
    // The signal keeps a raw pointer, so source must outlive the loop.
    signal.buffer = source.data();
    signal.constant = state.range(1) == 0;
    signal.polarity = 0;
    signal.inverted = state.range(3) != 0;
    signal.mapper = state.range(3) != 0 ? &mapper : nullptr;

    // Each pass starts from the same values, so they neither grow nor fall into denormals; the
    // copy is part of what is measured, as the envelope fills its values before the routes run.
    const std::vector<float> start(blockSize, 0.5f);
    std::vector<float> values(blockSize);
    for (auto _ : state)
    {
        std::copy(start.begin(), start.end(), values.begin());
        // Both flags start false on every pass, so no pass inherits the state of the one before.
        bool single = false;
        bool changed = false;
        type.Apply(signal, values.data(), ratio.data(), state.range(2) == 0, single, changed, blockSize);
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * blockSize);
}

} // namespace

BENCHMARK(BM_MapBlockLinear);
BENCHMARK(BM_MapBlockLog);
BENCHMARK(BM_MapBlockSyncLogUnsynced);
BENCHMARK(BM_MapBlockCurve);
BENCHMARK(BM_MapBlockBipolarLog);
// The names follow range(0) to range(3) in order, and the product gives 2 x 2 x 2 x 2 = 16 cases.
BENCHMARK(BM_Apply)
    ->ArgNames({ "multiplicative", "varying", "perValue", "inverted" })
    ->ArgsProduct({ { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 } });
