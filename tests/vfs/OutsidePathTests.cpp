// Paths that come from outside data: what a saved state or preset may name (StoredPathRule), what
// the native volume opens (regular files only), and what the packing tool may store.

#include "ContainerTestSupport.h"
#include "VfsTestSupport.h"

#include "vfs/NativeFS.h"
#include "vfs/StoredPathRule.h"
#include "vfs/VFSHolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using qel::Path;
using qel::StoredPathRule;

class OutsidePathTest : public vfstest::RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        Registry().MountNativeRoot();
        temp.Write("preset/ok.wav", "RIFF");
        temp.Write("preset/sub/deep.wav", "RIFF");
        temp.Write("outside.wav", "RIFF");
        ASSERT_EQ(::symlink(temp.Child("outside.wav").getFullPathName().toRawUTF8(),
                            temp.Child("preset/escape.wav").getFullPathName().toRawUTF8()),
                  0);
        ASSERT_EQ(::symlink("ok.wav", temp.Child("preset/alias.wav").getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ(::mkfifo(temp.Child("preset/pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    }

    [[nodiscard]] Path In(const char* relative) const { return vfstest::PathOf(temp.Child(relative)); }

    vfstest::TempFolder temp;
};

TEST_F(OutsidePathTest, StoredReferencesStayInsideTheirFolderAndNameOnlyFiles)
{
    struct Case
    {
        const char* stored;   // as read from the state
        const char* resolved; // below the temp folder; nullptr: the stored text itself
        bool allowed;
    };
    const Case cases[] = {
        { "ok.wav", "preset/ok.wav", true },
        { "./sub/deep.wav", "preset/sub/deep.wav", true },
        { "sub/../ok.wav", "preset/ok.wav", true },
        { "alias.wav", "preset/alias.wav", true },         // a link that stays inside
        { "missing.wav", "preset/missing.wav", true },     // fails later, when it loads
        { "../outside.wav", "outside.wav", false },        // climbs above the folder
        { "sub/../../outside.wav", "outside.wav", false },
        { "escape.wav", "preset/escape.wav", false },      // a link that leads out
        { "pipe.wav", "preset/pipe.wav", false },          // a FIFO
        { "/dev/zero", nullptr, false },
        { "/proc/self/environ", nullptr, false },
        { "/dev/null", nullptr, false },
    };
    const Path base = In("preset");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        const Path resolved = c.resolved != nullptr ? In(c.resolved) : Path(c.stored);
        EXPECT_EQ(StoredPathRule::Allows(Path(c.stored), resolved, base), c.allowed);
    }
    // Absolute references to existing files stay allowed: the plugin saves full paths.
    EXPECT_TRUE(StoredPathRule::Allows(In("outside.wav"), In("outside.wav"), base));
    EXPECT_TRUE(StoredPathRule::Allows(In("outside.wav"), In("outside.wav"), Path()));
}

TEST_F(OutsidePathTest, FileIdentityFollowsLinks)
{
    const auto file = StoredPathRule::GetIdentity(In("preset/ok.wav"));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(StoredPathRule::GetIdentity(In("preset/alias.wav")), file);
    EXPECT_NE(StoredPathRule::GetIdentity(In("outside.wav")), file);
    EXPECT_FALSE(StoredPathRule::GetIdentity(In("preset/missing.wav")).has_value());
}

TEST_F(OutsidePathTest, TheNativeVolumeOpensOnlyRegularFilesAndNeverWaitsOnAFifo)
{
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(In("preset/pipe.wav").CreateInputStream(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(Path("/dev/zero").CreateInputStream(), nullptr);

    const auto stream = In("preset/alias.wav").CreateInputStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(vfstest::ReadAll(*stream), "RIFF");
}

TEST_F(OutsidePathTest, ThePackerRefusesLinksOutOfThePackedFolderAndSpecialFiles)
{
    vfstest::TempFolder out;
    const qel::fs2::Builder::Options options;
    std::string error;

    // preset/ holds a link out and a FIFO: refused, and no container is left behind.
    const juce::File refused = out.Child("Refused.qfs2");
    EXPECT_FALSE(qel::fs2::Builder::Build(temp.Child("preset"), refused, options, error));
    EXPECT_NE(error.find("not packed"), std::string::npos) << error;
    EXPECT_FALSE(refused.exists());

    ASSERT_TRUE(temp.Child("preset/escape.wav").deleteFile());
    ASSERT_TRUE(temp.Child("preset/pipe.wav").deleteFile());
    const juce::File packed = out.Child("Packed.qfs2");
    containertest::Pack(temp.Child("preset"), packed, options);
    qel::fs2::FileSystem fs(packed, 1);
    EXPECT_FALSE(fs.Find("alias.wav").IsEmpty()); // a link inside the folder is packed
}

} // namespace
