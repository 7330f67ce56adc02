/*
 * Times common string operations: copying, comparing, filling placeholders and converting to and
 * from numbers. Inputs are built before each timed loop, and results pass through DoNotOptimize so
 * the work is not discarded. Where a loop creates a string, its destruction is timed too.
 */
#include "foundation/InternedString.h"
#include "foundation/String.h"

#include <benchmark/benchmark.h>

using qel::String;

namespace
{
void BM_StringCopy(benchmark::State& state)
{
    const String text(std::string(static_cast<std::size_t>(state.range(0)), 'x'));
    for (auto _ : state)
    {
        String copy = text;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_StringCopy)->Arg(8)->Arg(256);

void BM_StringCompareEqualTexts(benchmark::State& state)
{
    // Separate buffers, so the bytes are compared.
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    const String a(bytes);
    const String b(bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_StringCompareEqualTexts)->Arg(8)->Arg(256);

void BM_StringCompareNatural(benchmark::State& state)
{
    const String a("Piano Sample 0104 velocity 12");
    // The texts agree up to the last number, so the comparison has to walk the long shared prefix
    // first. By number 12 comes before 110, while by plain characters it would come after, as '2'
    // is greater than '1'.
    const String b("Piano Sample 0104 velocity 110");
    for (auto _ : state)
        benchmark::DoNotOptimize(a.CompareNatural(b, false));
}
BENCHMARK(BM_StringCompareNatural);

void BM_InternedStringCompare(benchmark::State& state)
{
    const qel::InternedString a("FilterCutoff");
    const qel::InternedString b("FilterCutoff");
    for (auto _ : state)
        benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_InternedStringCompare);

void BM_StringArgFill(benchmark::State& state)
{
    const String message("Element %1 has no parameter %2 at index %3");
    const String element("Layer 1");
    const String parameter("Cutoff");
    for (auto _ : state)
    {
        // Each Arg works on the string the previous one returned, so the intermediate strings are
        // part of the cost.
        String filled = message.Arg(element).Arg(parameter).Arg(42);
        benchmark::DoNotOptimize(filled);
    }
}
BENCHMARK(BM_StringArgFill);

void BM_StringNumberDouble(benchmark::State& state)
{
    double value = 0.125;
    for (auto _ : state)
    {
        String text = String::Number(value, 3);
        benchmark::DoNotOptimize(text);
        // A new value each time keeps the conversion from being computed once and reused; the
        // integer part gains digits as iterations mount.
        value += 1.0;
    }
}
BENCHMARK(BM_StringNumberDouble);

void BM_StringToDouble(benchmark::State& state)
{
    // Includes outer spaces, a sign and a comma between the digits, rather than a bare number.
    const String text(" -1234,5625 ");
    for (auto _ : state)
        benchmark::DoNotOptimize(text.ToDouble());
}
BENCHMARK(BM_StringToDouble);
} // namespace
