// Importing SFZ regions that load samples: the cost of a region, and the heap it keeps, against the
// number of regions (1,000 to the 16,384 cap), with the regions spread over 128 samples or all on
// one shared sample. Each case times the import and the program's destruction together. The last
// case is the whole cycle at the cap: import, one note, teardown.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "effects/filters/FilterElementTypes.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/synth/Program.h"
#include "engine/synth/SynthElementTypes.h"
#include "import/SfzImport.h"
#include "import/SfzParser.h"
#include "tests/synth/KeygroupStandIn.h"
#include "vfs/VFSHolder.h"

namespace
{

constexpr int sampleCount = 128;

const std::filesystem::path& Folder();

// The element types, readers and sources, and the instrument's folder, before any timing.
void Install()
{
    static const bool once = []
    {
        (void)Folder();
        qel::RegisterBuiltInElementTypes({&qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                          &qel::RegisterSampleOscillatorTypes, &qel::RegisterModulationElementTypes,
                                          &qel::RegisterFilterElementTypes});
        qel::InstallSampleReaderHooks();
        qel::InstallModulationSources();
        qel::VFSHolder::GetInstance().MountNativeRoot();
        return true;
    }();
    (void)once;
}

void WriteU32(std::ofstream& out, std::uint32_t v)
{
    const char bytes[4] {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 24)};
    out.write(bytes, 4);
}

void WriteU16(std::ofstream& out, std::uint16_t v)
{
    const char bytes[2] {static_cast<char>(v), static_cast<char>(v >> 8)};
    out.write(bytes, 2);
}

// A 16-bit mono 44.1 kHz WAV of 4,096 frames of a quiet ramp.
void WriteWav(const std::filesystem::path& file)
{
    constexpr std::uint32_t frames = 4096;
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    WriteU32(out, 36 + frames * 2);
    out.write("WAVEfmt ", 8);
    WriteU32(out, 16);
    WriteU16(out, 1);
    WriteU16(out, 1);
    WriteU32(out, 44100);
    WriteU32(out, 88200);
    WriteU16(out, 2);
    WriteU16(out, 16);
    out.write("data", 4);
    WriteU32(out, frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i)
        WriteU16(out, static_cast<std::uint16_t>(static_cast<int>(i % 512) * 16 - 4096));
}

// The instrument's folder, with its samples, made once per run.
const std::filesystem::path& Folder()
{
    static const std::filesystem::path folder = []
    {
        auto path = std::filesystem::temp_directory_path() / ("qel_sfz_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path / "Samples");
        for (int i = 0; i < sampleCount; ++i)
            WriteWav(path / "Samples" / ("s" + std::to_string(i) + ".wav"));
        return path;
    }();
    return folder;
}

// Regions over every key and eight velocity layers, in groups of 64, each on sample i mod samples.
std::string SampledRegions(int count, int samples)
{
    std::string text = "<control> default_path=Samples/\n<global> ampeg_release=0.3\n";
    for (int i = 0; i < count; ++i)
    {
        if (i % 64 == 0)
            text += "<group> name=Group " + std::to_string(i / 64) + "\n";
        const int key = i % 128;
        const int layer = (i / 128) % 8;
        text += "<region> sample=s" + std::to_string(i % samples) + ".wav key=" + std::to_string(key) +
                " lovel=" + std::to_string(layer * 16 + 1) + " hivel=" + std::to_string(layer * 16 + 16) +
                " volume=-3 tune=" + std::to_string(i % 7) + "\n";
    }
    return text;
}

// Heap bytes in use (small blocks and mapped ones).
double HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

std::unique_ptr<qel::Program> Import(const std::string& text)
{
    const qel::SfzDocument document = qel::ParseSfz(text);
    const qel::Path folder(qel::String(Folder().string().c_str()));
    return std::unique_ptr<qel::Program>(qel::BuildSfzProgram(document, folder, nullptr));
}

// Arguments: regions, samples they are spread over (1: one shared sample).
void BM_SfzImportSampledRegions(benchmark::State& state)
{
    Install();
    const auto count = static_cast<int>(state.range(0));
    const std::string text = SampledRegions(count, static_cast<int>(state.range(1)));
    double kept = 0.0;
    for (auto _ : state)
    {
        const double before = HeapBytes();
        std::unique_ptr<qel::Program> program = Import(text);
        benchmark::DoNotOptimize(program.get());
        kept = HeapBytes() - before;
        program.reset();
    }
    state.counters["per_region"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.counters["bytes_per_region"] = kept / count;
}

// The cap on one shared sample: import, a note held for 64 blocks, teardown, in one timing; the
// heap the program holds is reported.
void BM_SfzCapImportNoteTeardown(benchmark::State& state)
{
    Install();
    constexpr int count = 16384;
    constexpr std::uint32_t block = 512;
    const std::string text = SampledRegions(count, 1);
    double kept = 0.0;
    for (auto _ : state)
    {
        const double before = HeapBytes();
        std::shared_ptr<qel::Program> program = Import(text);
        kept = HeapBytes() - before;
        {
            qel::test::NodeHarness harness(program, 44100.0f, block);
            const qel::RenderEvent on[] {qel::test::NoteOn(60, 100)};
            benchmark::DoNotOptimize(harness.Render(on, block).data());
            for (int i = 1; i < 64; ++i)
                benchmark::DoNotOptimize(harness.Render({}, block).data());
        }
        program.reset();
    }
    state.counters["heap_bytes"] = kept;
    state.counters["bytes_per_region"] = kept / count;
}

} // namespace

BENCHMARK(BM_SfzImportSampledRegions)
    ->ArgsProduct({{1000, 4096, 16384}, {sampleCount, 1}})
    ->ArgNames({"regions", "samples"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_SfzCapImportNoteTeardown)->Unit(benchmark::kMillisecond)->Iterations(1);
