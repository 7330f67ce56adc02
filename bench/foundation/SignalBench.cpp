/*
 * Measures what emitting a signal costs, with connected receivers and with none. Connecting
 * happens before the timed loop, so only Emit is counted.
 */
#include "foundation/SignalN.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
struct Counter : qel::Trackable
{
    void Add(int value) { sum += value; }
    long sum = 0;
};

// Emission of a synchronous signal to 1, 8 and 64 member-function slots.
void BM_SignalEmit(benchmark::State& state)
{
    qel::SignalN<qel::dummy_mutex, int> signal;
    std::vector<std::unique_ptr<Counter>> receivers;
    for (int i = 0; i < state.range(0); ++i)
    {
        // Each receiver has its own heap allocation, so the pointer given to Connect stays valid
        // when the vector grows.
        receivers.push_back(std::make_unique<Counter>());
        signal.Connect(receivers.back().get(), &Counter::Add);
    }

    for (auto _ : state)
        signal.Emit(1);

    benchmark::DoNotOptimize(receivers.front()->sum);
    // An item is one slot call: an emission to 64 receivers counts as 64.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SignalEmit)->Arg(1)->Arg(8)->Arg(64);

// A signal nobody listens to: one null test.
void BM_SignalEmitUnconnected(benchmark::State& state)
{
    qel::SignalN<qel::dummy_mutex, int> signal;
    for (auto _ : state)
    {
        // Makes the compiler assume the signal may have changed, so the test is repeated each
        // iteration.
        benchmark::DoNotOptimize(signal);
        signal.Emit(1);
    }
}
BENCHMARK(BM_SignalEmitUnconnected);
} // namespace
