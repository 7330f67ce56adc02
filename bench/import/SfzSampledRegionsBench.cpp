// Importing SFZ regions that load samples: the cost of a region, and the heap it keeps, against the
// number of regions (1,000 to the 8,192 cap), with the regions spread over 128 samples or all on
// one shared sample. Each case times the import and the program's destruction together. The last
// cases are the whole cycle at the cap, SFZ regions and EXS zones: import, one note, teardown,
// with the heap the program holds and the most the import held at once (the parsed document
// beside the program).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "engine/synth/Program.h"
#include "import/ExsImport.h"
#include "import/ExsReader.h"
#include "import/SfzImport.h"
#include "import/SfzParser.h"
#include "tests/import/ImportTestSetup.h"
#include "tests/synth/KeygroupStandIn.h"

#include "bench/import/SfzBenchText.h"

namespace
{

constexpr int sampleCount = 128;

const std::filesystem::path& Folder();

// The element types, readers and sources, and the instrument's folder, before any timing.
void Install()
{
    (void)Folder();
    qel::test::InstallImportTestTypes();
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

// The instrument's folder, with its samples, made once per run and removed when the run ends.
const std::filesystem::path& Folder()
{
    struct TemporaryFolder
    {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("qel_sfz_bench_" + std::to_string(::getpid()));
        TemporaryFolder()
        {
            std::filesystem::create_directories(path / "Samples");
            for (int i = 0; i < sampleCount; ++i)
                WriteWav(path / "Samples" / ("s" + std::to_string(i) + ".wav"));
        }
        ~TemporaryFolder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const TemporaryFolder folder;
    return folder.path;
}


// Heap bytes in use (small blocks and mapped ones).
double HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// The heap in use just before the parsed document is freed (the document and the program at
// once), and what the document's tables take as the parser counts them (maxSfzStoredBytes).
double peakBytes = 0.0;
double documentBytes = 0.0;

std::unique_ptr<qel::Program> Import(const std::string& text)
{
    const qel::SfzDocument document = qel::ParseSfz(text);
    const qel::Path folder(qel::String(Folder().string().c_str()));
    auto program = std::unique_ptr<qel::Program>(qel::BuildSfzProgram(document, folder, nullptr));
    peakBytes = HeapBytes();
    documentBytes = static_cast<double>(document.storedBytes);
    return program;
}

// An EXS document of count zones over every key and eight velocity layers, in groups of 64, each
// on the one shared sample.
qel::ExsDocument SampledZones(int count)
{
    qel::ExsDocument document;
    document.samples.push_back({"s0.wav", (Folder() / "Samples").string()});
    for (int i = 0; i < count; ++i)
    {
        if (i % 64 == 0)
            document.groups.push_back({"Group " + std::to_string(i / 64), 0, 0, 0});
        qel::ExsZone zone;
        zone.name = "Zone " + std::to_string(i);
        zone.rootKey = zone.lowKey = zone.highKey = i % 128;
        zone.lowVelocity = ((i / 128) % 8) * 16 + 1;
        zone.highVelocity = std::min(127, ((i / 128) % 8) * 16 + 16);
        zone.volume = -3;
        zone.group = i / 64;
        zone.sample = 0;
        document.zones.push_back(std::move(zone));
    }
    return document;
}

// A note held for 64 blocks on the program.
void PlayNote(const std::shared_ptr<qel::Program>& program)
{
    constexpr std::uint32_t block = 512;
    qel::test::NodeHarness harness(program, 44100.0f, block);
    const qel::RenderEvent on[] {qel::test::NoteOn(60, 100)};
    benchmark::DoNotOptimize(harness.Render(on, block).data());
    for (int i = 1; i < 64; ++i)
        benchmark::DoNotOptimize(harness.Render({}, block).data());
}

// Arguments: regions, samples they are spread over (1: one shared sample).
void BM_SfzImportSampledRegions(benchmark::State& state)
{
    Install();
    const auto count = static_cast<int>(state.range(0));
    const std::string text = qel::bench::SfzRegionsText(count, static_cast<int>(state.range(1)));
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
// heap the program holds, and the most the import held, are reported.
void BM_SfzCapImportNoteTeardown(benchmark::State& state)
{
    Install();
    constexpr auto count = static_cast<int>(qel::maxSfzRegions);
    const std::string text = qel::bench::SfzRegionsText(count, 1);
    double kept = 0.0;
    double peak = 0.0;
    for (auto _ : state)
    {
        const double before = HeapBytes();
        std::shared_ptr<qel::Program> program = Import(text);
        kept = HeapBytes() - before;
        peak = peakBytes - before;
        PlayNote(program);
        program.reset();
    }
    state.counters["heap_bytes"] = kept;
    state.counters["peak_bytes"] = peak;
    state.counters["document_bytes"] = documentBytes;
    state.counters["bytes_per_region"] = kept / count;
}

// The EXS zone cap on one shared sample, as the SFZ case (the document is made before timing).
void BM_ExsCapImportNoteTeardown(benchmark::State& state)
{
    Install();
    constexpr auto count = static_cast<int>(qel::maxExsZones);
    const qel::ExsDocument document = SampledZones(count);
    const std::vector<qel::Path> samples{qel::Path(qel::String((Folder() / "Samples" / "s0.wav").string().c_str()))};
    double kept = 0.0;
    for (auto _ : state)
    {
        const double before = HeapBytes();
        std::shared_ptr<qel::Program> program(qel::BuildExsProgram(document, samples, nullptr));
        kept = HeapBytes() - before;
        PlayNote(program);
        program.reset();
    }
    state.counters["heap_bytes"] = kept;
    state.counters["bytes_per_zone"] = kept / count;
}

} // namespace

BENCHMARK(BM_SfzImportSampledRegions)
    ->ArgsProduct({{1000, 4096, 8192}, {sampleCount, 1}})
    ->ArgNames({"regions", "samples"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_SfzCapImportNoteTeardown)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExsCapImportNoteTeardown)->Unit(benchmark::kMillisecond)->Iterations(1);
