// Read throughput from a version-2 container (plain, name-ciphered and content-ciphered files)
// against reading the same bytes from plain files.

#include "vfs/ContainerCipherSettings.h"
#include "vfs/QelFS2Builder.h"
#include "vfs/QelFS2Volume.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

// Eight files of 2 MiB make 16 MiB per pass over the set; at 64 KiB a request, one file takes 32
// full reads.
constexpr int fileCount = 8;
constexpr std::size_t fileSize = 2 * 1024 * 1024;
constexpr int readSize = 64 * 1024;

// One source folder and one container per cipher mode, built on first use and deleted at exit.
class Fixture
{
public:
    // The benchmarks share this one instance, so the source files are written once however often
    // the library calls a benchmark function again to settle its iteration count.
    static Fixture& Get()
    {
        static Fixture fixture;
        return fixture;
    }

    ~Fixture() { root.deleteRecursively(); }

    [[nodiscard]] const std::vector<juce::File>& Sources() const { return sources; }
    [[nodiscard]] const std::vector<std::string>& Names() const { return names; }

    // Builds the container for a mode on its first request and keeps the opened volume. The map's
    // null entry stands for "not built yet" and is filled only as the last step, so a build that
    // throws leaves it null and a later call tries again.
    qel::QelFS2Volume& Volume(int cipherMode)
    {
        auto& volume = volumes[cipherMode];
        if (volume == nullptr)
        {
            // The container goes beside the source folder, not into it, so a container built for
            // one mode is never packed into the next.
            const auto container = root.getChildFile("Bench" + juce::String(cipherMode) + ".qfs2");
            qel::fs2::Builder::Options options;
            options.cipherMode = cipherMode;
            options.contentCipherName = "light";
            options.contentKey = "bench key";
            std::string error;
            if (!qel::fs2::Builder::Build(folder, container, options, error))
                throw std::runtime_error(error);
            qel::ContainerCipherSettings settings;
            // The entry's key equals the container's file name without its extension, "Bench2" for
            // mode 2, and the cipher name and key repeat those given to the builder.
            settings.contentCiphers["Bench" + std::to_string(cipherMode)] = { "light", "bench key" };
            volume = std::make_unique<qel::QelFS2Volume>(qel::Path(qel::String(container.getFullPathName())), 1, settings);
        }
        return *volume;
    }

private:
    Fixture()
        : root(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel_container_bench_" + juce::Uuid().toString())),
          folder(root.getChildFile("source"))
    {
        folder.createDirectory();
        // Manifest first: a container takes its content cipher only when it has one.
        const std::string xml = "<Manifest><Main><ContentVersion>1</ContentVersion></Main></Manifest>";
        // Four bytes go before the XML: its length, 68 here, then three zeros. The length has to
        // fit in that one byte, so a text over 255 bytes would need the others too.
        std::string manifest = { static_cast<char>(xml.size()), 0, 0, 0 };
        manifest += xml;
        folder.getChildFile(".__manifest__.").replaceWithData(manifest.data(), manifest.size());

        // The fixed seed gives the same contents on every run, and the generator runs on from file
        // to file, so the files differ from one another.
        std::mt19937 generator(42);
        std::vector<char> bytes(fileSize);
        for (int i = 0; i < fileCount; ++i)
        {
            for (auto& byte : bytes)
                byte = static_cast<char>(generator() & 0xFF);
            const auto name = "sample" + std::to_string(i) + ".wav";
            const auto file = folder.getChildFile(name);
            file.replaceWithData(bytes.data(), bytes.size());
            sources.push_back(file);
            names.push_back(name);
        }
    }

    // Declared before the folder because members are initialised in this order and the folder's
    // path is derived from this one.
    juce::File root;
    juce::File folder;
    std::vector<juce::File> sources;
    std::vector<std::string> names;
    std::map<int, std::unique_ptr<qel::QelFS2Volume>> volumes;
};

// The stream is opened inside the timed loop, as in the container benchmarks, so both sides pay
// for opening as well as reading.
void BM_ReadPlainFiles(benchmark::State& state)
{
    auto& fixture = Fixture::Get();
    std::vector<char> buffer(readSize);
    for (auto _ : state)
        for (const auto& file : fixture.Sources())
        {
            juce::FileInputStream stream(file);
            while (stream.read(buffer.data(), readSize) > 0)
                benchmark::DoNotOptimize(buffer.data());
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fileCount * static_cast<std::int64_t>(fileSize));
}

// Argument: the files' cipher mode (0 plain, 1 name cipher, 2 content cipher).
void BM_ReadContainer(benchmark::State& state)
{
    auto& fixture = Fixture::Get();
    // Fetched ahead of the loop, which keeps building and opening the container out of the timing.
    auto& volume = fixture.Volume(static_cast<int>(state.range(0)));
    std::vector<char> buffer(readSize);
    for (auto _ : state)
        for (const auto& name : fixture.Names())
        {
            auto stream = volume.CreateInputStream(name.c_str());
            if (stream == nullptr)
            {
                // Returning here leaves the byte count unset, so a failed run reports an error and
                // no throughput.
                state.SkipWithError("no stream");
                return;
            }
            while (stream->Read(buffer.data(), readSize) > 0)
                benchmark::DoNotOptimize(buffer.data());
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fileCount * static_cast<std::int64_t>(fileSize));
}

// Small reads, as sample readers make them: 4 KiB at a time.
void BM_ReadContainerSmallReads(benchmark::State& state)
{
    // Reads the first file only, in 512 full requests per pass, so the byte count below leaves out
    // the number of files.
    auto& fixture = Fixture::Get();
    auto& volume = fixture.Volume(static_cast<int>(state.range(0)));
    std::vector<char> buffer(4096);
    for (auto _ : state)
    {
        auto stream = volume.CreateInputStream(fixture.Names().front().c_str());
        while (stream->Read(buffer.data(), 4096) > 0)
            benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fileSize));
}

BENCHMARK(BM_ReadPlainFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadContainer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadContainerSmallReads)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
