/*
 * Times path handling and look-ups in the virtual file system: joining and normalizing a path,
 * finding the volume a path belongs to, and listing a folder inside a zip archive. Set-up is done
 * before the timed loops. The last two change state shared by the whole process, the registry of
 * mounted volumes and the resource root, so they depend on the order of their set-up calls.
 */
#include "vfs/NativeResourceManagerHolder.h"
#include "vfs/Path.h"
#include "vfs/ResourceFS.h"
#include "vfs/VFSHolder.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <string>
#include <vector>

using qel::Path;

namespace
{

// A volume that answers nothing: the look-up is what is measured.
class EmptyVolume : public qel::Volume
{
public:
    explicit EmptyVolume(const std::string& volumeName) : Volume(volumeName.c_str(), Path(), Kind::Container)
    {
        valid = true;
    }
    void GetChildren(const Path&, std::vector<Path>&) override {}
    Path::Info GetInfo(const Path&) override { return {}; }
    std::unique_ptr<qel::InputStream> CreateInputStream(const Path&) override { return nullptr; }
    std::unique_ptr<qel::OutputStream> CreateOutputStream(const Path&, int) override { return nullptr; }
    bool CreateDirectory(const Path&, int) override { return false; }
    bool Delete(const Path&, bool) override { return false; }
};

void BM_PathJoinAndNormalize(benchmark::State& state)
{
    const Path folder("$Drums/kits/acoustic/../electric/./kit");
    const Path file("snare/hit 03.wav");
    for (auto _ : state)
    {
        // Joined anew on each pass because Normalize works in place; a path kept between passes
        // would already be normalized from the second one on.
        Path joined = folder / file;
        joined.Normalize(false);
        benchmark::DoNotOptimize(joined);
    }
}
BENCHMARK(BM_PathJoinAndNormalize);

// The exact search misses, so every look-up walks all mounted names (a process has a handful).
void BM_VolumeForPath(benchmark::State& state)
{
    // Drops volumes left mounted by earlier calls, so the count is exactly the argument. This must
    // come before the reference below is taken, which would otherwise refer to a deleted registry.
    qel::VFSHolder::DeleteInstance();
    auto& registry = qel::VFSHolder::GetInstance();
    for (int i = 0; i < state.range(0); ++i)
    {
        std::unique_ptr<qel::Volume> volume = std::make_unique<EmptyVolume>("Bank" + std::to_string(i));
        registry.Mount(volume);
    }
    // Bank3 is the fourth volume mounted, so it exists with 8 volumes as with 64.
    const Path path("$Bank3/kits/x.wav");
    for (auto _ : state)
        benchmark::DoNotOptimize(path.GetVolume());
    qel::VFSHolder::DeleteInstance();
}
BENCHMARK(BM_VolumeForPath)->Arg(8)->Arg(64);

// Listing a folder of the resource archive walks the in-memory name tree only.
void BM_ResourceArchiveListing(benchmark::State& state)
{
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("qel_vfs_bench_" + juce::Uuid().toString());
    folder.createDirectory();
    {
        // The inner scope ends the output stream, which flushes the archive to disk before the
        // volume opens it.
        juce::ZipFile::Builder builder;
        // The modulo spreads the entries over eight folders: with 1000 of them, set3 holds 125,
        // from image3 and image11 up to image995.
        for (int i = 0; i < state.range(0); ++i)
            builder.addEntry(new juce::MemoryInputStream("x", 1, true), 0,
                             "images/set" + juce::String(i % 8) + "/image" + juce::String(i) + ".png",
                             juce::Time());
        juce::FileOutputStream out(folder.getChildFile("resource.zip"));
        builder.writeToStream(out, nullptr);
    }
    // The volume is given a bare file name, so the root is set before it is constructed.
    qel::NativeResourceManagerHolder::SetResourceRoot(folder);
    qel::ResourceFS volume("resource.zip", 1, Path());

    const Path relative("images/set3");
    for (auto _ : state)
    {
        std::vector<Path> children;
        volume.GetChildren(relative, children);
        benchmark::DoNotOptimize(children.data());
    }
    folder.deleteRecursively();
}
BENCHMARK(BM_ResourceArchiveListing)->Arg(1000);

} // namespace
