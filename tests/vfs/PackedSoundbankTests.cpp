/*
 * Mounts a container built beforehand and walks its source folder on disk, comparing each file
 * there with what the mounted volume returns for the same relative path.
 */
#include "ContainerTestSupport.h"
#include "VfsTestSupport.h"

#include "vfs/QelFS2VolumeCreator.h"

#include <gtest/gtest.h>

// The build packs tests/data/soundbank with the packing tool; the container must mount and give
// back every file of the folder byte for byte.
class PackedSoundbankTest : public vfstest::RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        Registry().RegisterVolumeCreator(std::make_unique<qel::QelFS2VolumeCreator>());
        Registry().MountNativeRoot();
    }
};

TEST_F(PackedSoundbankTest, MountsAndReadsBackEveryFileOfItsFolder)
{
    const juce::File container(QEL_TEST_SOUNDBANK);
    const juce::File source(QEL_TEST_SOUNDBANK_SOURCE);
    ASSERT_TRUE(container.existsAsFile());

    qel::String error;
    ASSERT_TRUE(vfstest::PathOf(container).Mount(1, error)) << error.ToStdString();

    int compared = 0;
    // The walk goes over the source folder, so a file that only the container holds goes
    // unnoticed.
    for (const auto& entry : juce::RangedDirectoryIterator(source, true, "*", juce::File::findFiles))
    {
        const auto relative = entry.getFile().getRelativePathFrom(source).toStdString();
        SCOPED_TRACE(relative);
        const qel::Path path = qel::Path("$TestBank.qfs2") / qel::Path(relative.c_str());
        EXPECT_TRUE(containertest::ReadPath(path) == containertest::FileBytes(entry.getFile()));
        ++compared;
    }
    // An empty source folder would skip the loop and leave nothing to fail, hence the minimum
    // count.
    EXPECT_GE(compared, 2);
}
