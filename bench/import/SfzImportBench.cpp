// Importing an SFZ instrument of many regions: parsing and building the program, per region. The
// cost of a region should not grow with the number of regions before it (1,000 against 8,000,
// within the 8,192 cap).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "effects/filters/FilterElementTypes.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/synth/Program.h"
#include "engine/synth/SynthElementTypes.h"
#include "import/SfzImport.h"
#include "import/SfzParser.h"

#include "bench/import/SfzBenchText.h"

namespace
{


void BM_SfzImportRegions(benchmark::State& state)
{
    static const bool registered = []
    {
        qel::RegisterBuiltInElementTypes({&qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                          &qel::RegisterSampleOscillatorTypes, &qel::RegisterModulationElementTypes,
                                          &qel::RegisterFilterElementTypes});
        return true;
    }();
    (void)registered;
    const auto count = static_cast<int>(state.range(0));
    const std::string text = qel::bench::SfzRegionsText(count, 0);
    for (auto _ : state)
    {
        const qel::SfzDocument document = qel::ParseSfz(text);
        std::unique_ptr<qel::Program> program(qel::BuildSfzProgram(document, qel::Path("$Bench/Programs"), nullptr));
        benchmark::DoNotOptimize(program.get());
    }
    state.counters["per_region"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_SfzImportRegions)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(1);
