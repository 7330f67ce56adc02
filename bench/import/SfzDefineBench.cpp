// Expanding many defines: a file of N defines and one line using each of them; the cost of a use
// should not grow with the number of defines (1,000 against 60,000). And names of N lengths
// ("$A", "$AA", ...) with N uses of a name longer than all that none gives, each trying every length:
// the cost of a try should not grow with the names' length (100 against 1,000).

#include <benchmark/benchmark.h>

#include <string>

#include "import/SfzParser.h"

namespace
{

std::string ManyDefines(int count)
{
    std::string text;
    std::string line = "<region> sample=";
    for (int i = 0; i < count; ++i)
    {
        text += "#define $D" + std::to_string(i) + " v" + std::to_string(i) + "\n";
        line += "$D" + std::to_string(i) + " ";
    }
    return text + line + "\n";
}

std::string ManyLengths(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "#define $" + std::string(static_cast<std::size_t>(i), 'A') + " v\n";
    const std::string miss = "$B" + std::string(static_cast<std::size_t>(count), 'A') + " ";
    text += "<region> sample=";
    for (int i = 0; i < count; ++i)
        text += miss;
    return text + "\n";
}

void BM_SfzManyDefines(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    const std::string text = ManyDefines(count);
    for (auto _ : state)
    {
        const qel::SfzDocument document = qel::ParseSfz(text);
        benchmark::DoNotOptimize(document.groups.data());
    }
    state.counters["per_use"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_SfzDefineLengths(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    const std::string text = ManyLengths(count);
    std::size_t lookups = 0;
    for (auto _ : state)
    {
        const qel::SfzDocument document = qel::ParseSfz(text);
        lookups = document.defineLookups;
        benchmark::DoNotOptimize(document.groups.data());
    }
    state.counters["per_lookup"] =
        benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_SfzManyDefines)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SfzDefineLengths)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);
