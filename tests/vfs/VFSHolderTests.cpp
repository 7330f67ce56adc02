/*
 * Tests the registry that owns the mounted volumes: which names it accepts, which volume serves a
 * path, what "$" lists, and how a container file becomes a volume. In-memory volumes stand in for
 * real ones, and results are compared by pointer to show which volume answered. For container
 * files, Path::Mount goes through the registered creators, each asked by CanOpen and then Create,
 * and the resulting volume is registered under the file's base name. The last test looks paths up
 * from several threads while the main thread keeps mounting.
 */
#include "VfsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using qel::Path;
using qel::Volume;
using vfstest::MemoryVolume;

namespace
{

class VolumeRegistry : public vfstest::RegistryTest
{
};

TEST_F(VolumeRegistry, RefusesATakenNameAndAnInvalidVolumeLeavingThemWithTheCaller)
{
    MemoryVolume* first = MountVolume(std::make_unique<MemoryVolume>("Drums"));

    // Declared as a pointer to the base class because Mount takes it by reference: ownership moves
    // only on success, and after a refusal the caller still holds the volume.
    std::unique_ptr<Volume> second = std::make_unique<MemoryVolume>("Drums");
    EXPECT_FALSE(Registry().Mount(second));
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(Registry().FindVolume("Drums"), first);

    // The name is free, so the false validity argument is the only reason left for refusing it.
    std::unique_ptr<Volume> invalid =
        std::make_unique<MemoryVolume>("Free", Volume::Kind::Container, Path(), false);
    EXPECT_FALSE(Registry().Mount(invalid));
    EXPECT_NE(invalid, nullptr);
    EXPECT_EQ(Registry().FindVolume("Free"), nullptr);
}

TEST_F(VolumeRegistry, ServesAPathByTheLongestNameEndingAtAComponentBoundary)
{
    const Volume* root = MountVolume(std::make_unique<MemoryVolume>("/", Volume::Kind::NativeRoot));
    const Volume* resources = MountVolume(std::make_unique<MemoryVolume>("Resource", Volume::Kind::Resources));
    const Volume* drums = MountVolume(std::make_unique<MemoryVolume>("Drums"));
    const Volume* extra = MountVolume(std::make_unique<MemoryVolume>("DrumsExtra"));

    // "$DrumsExtra/a" fits both names and goes to the longer one. "$DrumsX/a" starts with "Drums",
    // but the next character is neither a slash nor the end, so nothing serves it. The dollar sign
    // is optional before a name, and the native root answers with or without it.
    const struct
    {
        const char* path;
        const Volume* expected;
    } cases[] = {
        { "$Resource/scripts/x.lua", resources },
        { "/Documents/x", root },
        { "/", root },
        { "$/a/b", root },
        { "$Missing/x", nullptr },
        { "$DrumsExtra/a", extra },
        { "$Drums/a", drums },
        { "$Drums", drums },
        { "$DrumsX/a", nullptr },
        { "$Drumsa", nullptr },
        { "Drums/a", drums },
        { "$", nullptr },
        { "", nullptr },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Registry().GetVolumeForPath(Path(c.path)), c.expected) << c.path;
}

TEST_F(VolumeRegistry, APrefixOfAnotherVolumesNameDoesNotServeIt)
{
    MountVolume(std::make_unique<MemoryVolume>("Drums"));
    // No longer name is mounted to win here, so the component boundary alone has to reject the
    // match.
    EXPECT_EQ(Registry().GetVolumeForPath(Path("$DrumsExtra/x")), nullptr);
    EXPECT_FALSE(Path("$DrumsExtra/x").GetInfo().exists);
}

TEST_F(VolumeRegistry, DollarListsEveryRootPathInNameOrderAndExistsFully)
{
    // Mounted out of order on purpose of the check below: "/" sorts before the letters, and it is
    // listed without a dollar sign.
    MountVolume(std::make_unique<MemoryVolume>("Resource", Volume::Kind::Resources));
    MountVolume(std::make_unique<MemoryVolume>("/", Volume::Kind::NativeRoot));
    MountVolume(std::make_unique<MemoryVolume>("Drums"));

    // The existing element shows that GetChildren appends to the vector and does not clear it.
    std::vector<Path> children { Path("kept") };
    Path("$").GetChildren(children);
    EXPECT_EQ(vfstest::Texts(children), (std::vector<std::string> { "kept", "/", "$Drums", "$Resource" }));
    EXPECT_EQ(Path("$").GetInfo(), (Path::Info { true, true, true, true }));
}

TEST_F(VolumeRegistry, DeletingTheRegistryGivesAFreshEmptyOne)
{
    MountVolume(std::make_unique<MemoryVolume>("Drums"));
    qel::VFSHolder::DeleteInstance();
    EXPECT_EQ(Registry().FindVolume("Drums"), nullptr);
}

// Creators that accept files by their first bytes; each counts the volumes it made.
class ByteCreator : public qel::VolumeCreator
{
public:
    ByteCreator(const char* magicText, bool makesVolume) : magic(magicText), makes(makesVolume) {}

    // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
    // file that cannot be opened is declined.
    bool CanOpen(const Path& path) override
    {
        auto stream = path.CreateInputStream();
        return stream != nullptr && vfstest::ReadAll(*stream).rfind(magic, 0) == 0;
    }

    std::unique_ptr<Volume> Create(const Path& path, int flags) override
    {
        // Counted before declining, so a test can see that this creator was asked even though it
        // made nothing.
        ++created;
        lastFlags = flags;
        if (!makes)
            return nullptr;
        // Needs a path that opens, which a preceding successful CanOpen has shown.
        auto content = vfstest::ReadAll(*path.CreateInputStream());
        // Words in the file choose the outcome: "BANK broken" gives an invalid volume with no
        // message, and "BANK broken explained" one that reports "Bad header".
        const bool valid = content.find("broken") == std::string::npos;
        const char* error = content.find("explained") != std::string::npos ? "Bad header" : "";
        return std::make_unique<MemoryVolume>(path.GetFileNameWithoutExtension().CStr(), Volume::Kind::Container,
                                              path, valid, error);
    }

    std::string magic;
    bool makes;
    int created = 0;
    int lastFlags = -1;
};

class Mounting : public VolumeRegistry
{
protected:
    void SetUp() override
    {
        VolumeRegistry::SetUp();
        auto root = std::make_unique<MemoryVolume>("/", Volume::Kind::NativeRoot, Path("/"));
        // Keys are relative to the volume, so "/banks/plain.txt" is found as "banks/plain.txt".
        root->files["banks/plain.txt"] = "hello";
        root->files["banks/Drums.bank"] = "BANK";
        root->files["banks/other/Drums.bank"] = "BANK";
        root->files["banks/broken.bank"] = "BANK broken";
        root->files["banks/explained.bank"] = "BANK broken explained";
        MountVolume(std::move(root));

        // Both creators accept the same bytes and the declining one is registered first, so a
        // mount succeeds only if a null volume passes the request on to the next creator.
        auto declining = std::make_unique<ByteCreator>("BANK", false);
        auto making = std::make_unique<ByteCreator>("BANK", true);
        // Taken before the move, since the registry owns the creators afterwards; these pointers
        // are for reading the counters.
        decliningCreator = declining.get();
        makingCreator = making.get();
        Registry().RegisterVolumeCreator(std::move(declining));
        Registry().RegisterVolumeCreator(std::move(making));
    }

    ByteCreator* decliningCreator = nullptr;
    ByteCreator* makingCreator = nullptr;
};

TEST_F(Mounting, AsksTheCreatorsInOrderAndMountsTheVolume)
{
    // Preset text reveals whether a successful mount writes to the error string.
    qel::String error("untouched");
    EXPECT_TRUE(Path("/banks/Drums.bank").Mount(Volume::ReadOnlyAccess, error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(decliningCreator->created, 1);
    EXPECT_EQ(makingCreator->created, 1);
    EXPECT_EQ(makingCreator->lastFlags, Volume::ReadOnlyAccess);

    const Volume* drums = Registry().FindVolume("Drums");
    ASSERT_NE(drums, nullptr);
    EXPECT_EQ(drums->GetLocation(), Path("/banks/Drums.bank"));

    // A second container of the same name counts as mounted; the first one stays.
    EXPECT_TRUE(Path("/banks/other/Drums.bank").Mount(0, error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(Registry().FindVolume("Drums"), drums);
}

TEST_F(Mounting, ReportsWhyAFileCouldNotBeMounted)
{
    // The first file does not exist, and the second matches no creator's bytes. The third yields
    // an invalid volume without a message, so the general text is used; in the fourth the volume's
    // own message replaces that text entirely.
    const struct
    {
        const char* path;
        const char* error;
    } cases[] = {
        { "/banks/missing.bank", "Unable to mount the Volume from '/banks/missing.bank' (File not found)" },
        { "/banks/plain.txt", "Unable to mount the Volume from '/banks/plain.txt' (Invalid file)" },
        { "/banks/broken.bank", "Unable to mount the Volume from '/banks/broken.bank' (Invalid file)" },
        { "/banks/explained.bank", "Bad header" },
    };
    for (const auto& c : cases)
    {
        qel::String error;
        EXPECT_FALSE(Path(c.path).Mount(0, error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    // A volume that failed to mount must not stay registered under its name.
    EXPECT_EQ(Registry().FindVolume("broken"), nullptr);
}

TEST_F(VolumeRegistry, LookUpsStayValidWhileVolumesAreMounted)
{
    const Volume* root = MountVolume(std::make_unique<MemoryVolume>("/", Volume::Kind::NativeRoot));

    std::atomic<bool> done { false };
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            // Readers repeat the same lookup for as long as mounting goes on. The root was mounted
            // first and is never replaced, so any other result counts as wrong.
            while (!done.load())
                if (Registry().GetVolumeForPath(Path("/a/b")) != root)
                    ++wrong;
        });

    for (int i = 0; i < 200; ++i)
        MountVolume(std::make_unique<MemoryVolume>(("Bank" + std::to_string(i)).c_str()));
    // Has to come before the joins, because the readers loop until they see it.
    done = true;
    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_NE(Registry().GetVolumeForPath(Path("$Bank199/x")), nullptr);
}

} // namespace
