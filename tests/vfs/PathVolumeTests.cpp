/*
 * Checks how Path hands its operations to the volume named after the "$", and what it answers when
 * there is none. PathForwarding mounts a volume held in memory that records the relative paths it
 * receives, so the tests can compare what arrived. Resolve is tested with favourites that point to
 * each other or to themselves. VolumeHooksTest installs factories and loaders through VolumeHooks,
 * whose state outlives a test and so has to be cleared in TearDown.
 */
#include "VfsTestSupport.h"

#include "vfs/VolumeHooks.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using qel::Path;
using qel::Volume;
using vfstest::MemoryVolume;

namespace
{

class PathForwarding : public vfstest::RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // The files are filled in before mounting because the mount takes over the unique_ptr. The
        // member of the same name keeps a plain pointer to the mounted object.
        auto drums = std::make_unique<MemoryVolume>("Drums");
        drums->files["kits/x.wav"] = "abc";
        drums->files["kits/y.wav"] = "";
        drums->files["readme"] = "r";
        this->drums = MountVolume(std::move(drums));
    }

    // Not owned: the registry holds the volume, so the pointer is good as long as "Drums" stays
    // mounted.
    MemoryVolume* drums = nullptr;
};

TEST_F(PathForwarding, PassesThePartInsideTheVolume)
{
    EXPECT_EQ(vfstest::ReadFile(Path("$Drums/kits/x.wav")), "abc");
    // No entry for "kits" exists among the files; the folder follows from the names that start
    // with it.
    EXPECT_EQ(Path("$Drums/kits").GetInfo(), (Path::Info { true, true, false, true }));
    EXPECT_TRUE(Path("$Drums/k").CreateDirectory(0));
    EXPECT_TRUE(Path("$Drums").Delete(true));
    // The four operations arrive in call order, and the path of the volume itself arrives as an
    // empty string. Delete is merely recorded by this volume, since the listing below still finds
    // the files.
    EXPECT_EQ(vfstest::Texts(drums->seen), (std::vector<std::string> { "kits/x.wav", "kits", "k", "" }));

    EXPECT_EQ(Path("$Drums/kits/x.wav").GetRelativePath(), Path("kits/x.wav"));
    EXPECT_EQ(Path("$Drums/kits/x.wav").GetVolume(), drums);
    EXPECT_EQ(Path("$Drums/kits/x.wav").GetNativePath().GetString(), "/kits/x.wav"); // empty location

    std::vector<Path> children;
    // Both calls use the same vector, and the second adds to the first. "kits" is listed once
    // although two files lie in it, and the children come back as full paths with the volume name.
    Path("$Drums").GetChildren(children);
    Path("$Drums/kits").GetChildren(children);
    EXPECT_EQ(vfstest::Texts(children),
              (std::vector<std::string> { "$Drums/kits", "$Drums/readme", "$Drums/kits/x.wav", "$Drums/kits/y.wav" }));
}

TEST_F(PathForwarding, WithoutAVolumeEveryOperationAnswersNothing)
{
    const Path missing("$Missing/x.wav");
    EXPECT_EQ(missing.GetVolume(), nullptr);
    EXPECT_EQ(missing.GetInfo(), Path::Info {});
    // The native path falls back to the unchanged text, while the relative path is empty: without
    // a volume there is no inner part to name.
    EXPECT_EQ(missing.GetNativePath().GetString(), "$Missing/x.wav");
    EXPECT_EQ(missing.GetRelativePath(), Path());
    EXPECT_EQ(missing.CreateInputStream(), nullptr);
    EXPECT_EQ(missing.CreateOutputStream(0), nullptr);
    EXPECT_FALSE(missing.CreateDirectory(0));
    EXPECT_FALSE(missing.Delete(true));
    EXPECT_EQ(missing.CreateSampleReader(), nullptr);
    EXPECT_EQ(missing.LoadProgram(false, nullptr), nullptr);

    std::vector<Path> children;
    missing.GetChildren(children);
    EXPECT_TRUE(children.empty());
}

TEST_F(PathForwarding, ResolveFollowsFavouritesAndCutsALoop)
{
    // The favourites cover one step, two steps, a target that is not mounted and a target inside
    // itself. "$FavOfFav/x.wav" becomes "$Fav/x.wav" and then "$Drums/kits/x.wav".
    MountVolume(std::make_unique<MemoryVolume>("Fav", Volume::Kind::Favorite, Path("$Drums/kits")));
    MountVolume(std::make_unique<MemoryVolume>("FavOfFav", Volume::Kind::Favorite, Path("$Fav")));
    MountVolume(std::make_unique<MemoryVolume>("Gone", Volume::Kind::Favorite, Path("$Nowhere")));
    MountVolume(std::make_unique<MemoryVolume>("Loop", Volume::Kind::Favorite, Path("$Loop/again")));

    EXPECT_EQ(Path("$Fav/x.wav").Resolve().GetString(), "$Drums/kits/x.wav");
    EXPECT_EQ(Path("$FavOfFav/x.wav").Resolve().GetString(), "$Drums/kits/x.wav");
    // An unmounted target is still put in place, so the result names the volume that is missing.
    EXPECT_EQ(Path("$Gone/x.wav").Resolve().GetString(), "$Nowhere/x.wav");
    EXPECT_EQ(Path("$Drums/x.wav").Resolve().GetString(), "$Drums/x.wav");
    // Following this favourite would give "$Loop/again/x.wav", then "$Loop/again/again/x.wav" and
    // so on without end; the answer is an empty path instead.
    EXPECT_TRUE(Path("$Loop/x.wav").Resolve().IsEmpty());
}

//==================================================================================================
// Sample readers and programs come from hooks that other subsystems install.

// Stand-ins for the objects of those subsystems: only their addresses are handed around.
char readerToken;
char multiReaderToken;
char programToken;

// The pointers must not be dereferenced. They come from separate variables, so their addresses
// differ and a test can tell which factory produced a result.
qel::SampleReader* const reader = reinterpret_cast<qel::SampleReader*>(&readerToken);
qel::SampleReader* const multiReader = reinterpret_cast<qel::SampleReader*>(&multiReaderToken);
qel::Program* const program = reinterpret_cast<qel::Program*>(&programToken);

class VolumeHooksTest : public PathForwarding
{
protected:
    void TearDown() override
    {
        // The hooks installed by the tests capture local variables by reference. Left in place,
        // they would refer to variables that are gone once the test body has returned.
        qel::VolumeHooks::SetSampleReaderFactory({});
        qel::VolumeHooks::SetMultiFileSampleReaderFactory({});
        qel::VolumeHooks::SetProgramLoader({});
        PathForwarding::TearDown();
    }
};

TEST_F(VolumeHooksTest, SampleReadersNeedTheFactories)
{
    EXPECT_EQ(Path("$Drums/kits/x.wav").CreateSampleReader(), nullptr);
    EXPECT_EQ(Path("$Drums/kits/*L.wav*R.wav").CreateSampleReader(), nullptr);
}

TEST_F(VolumeHooksTest, AFileGoesToTheReaderFactoryWithItsStream)
{
    std::string name;
    std::string content;
    // The factory gets the file name without its folder and takes ownership of the open stream, so
    // it can read the content before returning.
    qel::VolumeHooks::SetSampleReaderFactory([&](const qel::String& n, std::unique_ptr<qel::InputStream> stream) {
        name = n.ToStdString();
        content = vfstest::ReadAll(*stream);
        return reader;
    });

    EXPECT_EQ(Path("$Drums/kits/x.wav").CreateSampleReader(), reader);
    EXPECT_EQ(name, "x.wav");
    EXPECT_EQ(content, "abc");

    // Clearing the name makes it a marker: if it is still empty afterwards, the factory was not
    // called for the folder or the missing file.
    name.clear();
    EXPECT_EQ(Path("$Drums/kits").CreateSampleReader(), nullptr); // a folder
    EXPECT_EQ(Path("$Drums/kits/missing.wav").CreateSampleReader(), nullptr);
    EXPECT_TRUE(name.empty());
}

TEST_F(VolumeHooksTest, AStarNameListsThePartFilesBesideIt)
{
    std::string name;
    std::vector<std::string> parts;
    qel::VolumeHooks::SetMultiFileSampleReaderFactory([&](const qel::String& n, const std::vector<Path>& p) {
        name = n.ToStdString();
        parts = vfstest::Texts(p);
        return multiReader;
    });

    // The name is split at its stars, and each part is looked for in the folder of the star name.
    // Neither L.wav nor R.wav is in the volume, so the list is passed on without checking that the
    // parts exist.
    EXPECT_EQ(Path("$Drums/kits/*L.wav*R.wav").CreateSampleReader(), multiReader);
    EXPECT_EQ(name, "*L.wav*R.wav");
    EXPECT_EQ(parts, (std::vector<std::string> { "$Drums/kits/L.wav", "$Drums/kits/R.wav" }));

    // A lone star has no parts, yet the factory is still called, with an empty list.
    EXPECT_EQ(Path("$Drums/*").CreateSampleReader(), multiReader);
    EXPECT_TRUE(parts.empty());

    // An exception from this factory ends in a null reader and does not reach the caller. Program
    // loading, tested below, is stricter about what it swallows.
    qel::VolumeHooks::SetMultiFileSampleReaderFactory(
        [](const qel::String&, const std::vector<Path>&) -> qel::SampleReader* { throw std::runtime_error("part"); });
    EXPECT_EQ(Path("$Drums/kits/*L.wav*R.wav").CreateSampleReader(), nullptr);
}

TEST_F(VolumeHooksTest, ProgramLoadingPassesItsArgumentsAndSurvivesRunningOutOfMemory)
{
    Volume* seenVolume = nullptr;
    std::string seenRelative;
    bool seenOption = false;
    qel::VolumeHooks::SetProgramLoader([&](Volume& v, const Path& relative, bool option, qel::ElementLoadListener*) {
        seenVolume = &v;
        seenRelative = relative.GetString().ToStdString();
        seenOption = option;
        return program;
    });
    EXPECT_EQ(Path("$Drums/kits/x.wav").LoadProgram(true, nullptr), program);
    EXPECT_EQ(seenVolume, drums);
    EXPECT_EQ(seenRelative, "kits/x.wav");
    EXPECT_TRUE(seenOption);

    // Running out of memory turns into a null program, whereas another exception passes through to
    // the caller, as the last check shows.
    qel::VolumeHooks::SetProgramLoader(
        [](Volume&, const Path&, bool, qel::ElementLoadListener*) -> qel::Program* { throw std::bad_alloc(); });
    EXPECT_EQ(Path("$Drums/kits/x.wav").LoadProgram(false, nullptr), nullptr);

    qel::VolumeHooks::SetProgramLoader(
        [](Volume&, const Path&, bool, qel::ElementLoadListener*) -> qel::Program* { throw std::runtime_error("x"); });
    EXPECT_THROW((void) Path("$Drums/kits/x.wav").LoadProgram(false, nullptr), std::runtime_error);
}

} // namespace
