#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <string>

#include "app/QFSManager.h"
#include "app/ToneSoundbank.h"
#include "tests/app/PluginStartupSupport.h"
#include "tests/support/ScopedTrace.h"
#include "vfs/ContainerManifest.h"
#include "vfs/QelFS2Builder.h"
#include "vfs/QelFS2Volume.h"
#include "vfs/QelFS2VolumeCreator.h"
#include "vfs/VFSHolder.h"

namespace
{

class QFSManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qel::test::RegisterAppTypes();
        qel::VFSHolder::DeleteInstance();
        qel::QFSManager::GetInstance().Reset();
        qel::VFSHolder::GetInstance().MountNativeRoot();
    }

    void TearDown() override { qel::QFSManager::GetInstance().Reset(); }

    // A container whose manifest declares the content version (none when empty).
    qel::Path Container(const char* name, const char* version)
    {
        const juce::File folder = roots.root.getChildFile(juce::String("src_") + name);
        folder.getChildFile("Presets").createDirectory();
        folder.getChildFile("Presets/readme.txt").replaceWithText("x");
        const std::string xml = std::string("<Manifest><Main>") +
                                (*version != 0 ? std::string("<ContentVersion>") + version + "</ContentVersion>" : "") +
                                "</Main></Manifest>";
        const std::string manifest = qel::ContainerManifest::BuildFile(xml);
        folder.getChildFile(qel::ContainerManifest::fileName).replaceWithData(manifest.data(), manifest.size());
        const juce::File file = roots.root.getChildFile(name);
        std::string error;
        EXPECT_TRUE(qel::fs2::Builder::Build(folder, file, {}, error)) << error;
        return qel::Path(file.getFullPathName().toRawUTF8());
    }

    qel::test::TemporaryAppRoots roots;
    qel::QFSManager& manager = qel::QFSManager::GetInstance();
};

} // namespace

TEST_F(QFSManagerTest, SupportedContainersMountOnceAndAreListed)
{
    const qel::Path bank = Container("Bank.qfs2", "1.0");
    EXPECT_TRUE(qel::QFSManager::IsQFS(bank));
    EXPECT_TRUE(manager.MountQFS(bank));
    EXPECT_TRUE(manager.MountQFS(bank));
    ASSERT_EQ(manager.GetMountedContainers().size(), 1u);
    EXPECT_EQ(manager.GetMountedContainers()[0].path.GetString(), qel::String("Bank.qfs2"));
    EXPECT_TRUE(qel::Path("$Bank.qfs2/Presets/readme.txt").GetInfo().isFile);
    EXPECT_TRUE(manager.GetQFSInfo("Nothing").path.IsEmpty());

    // Mounted read-only: a read-write container reads its objects again on every lookup.
    const auto* volume = dynamic_cast<qel::QelFS2Volume*>(qel::VFSHolder::GetInstance().FindVolume("Bank.qfs2"));
    ASSERT_NE(volume, nullptr);
    EXPECT_FALSE(volume->IsWritable());
    ASSERT_NE(volume->GetFileSystem(), nullptr);
    EXPECT_FALSE(volume->GetFileSystem()->IsReadWrite());
}

TEST_F(QFSManagerTest, UnsupportedVersionsAndOtherFilesAreRefusedAndNotReachable)
{
    for (const char* version : { "1.1", "" })
    {
        const std::string name = std::string("Newer") + version + ".qfs2";
        const qel::Path bank = Container(name.c_str(), version);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(manager.MountQFS(bank));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "printed with the trace off";

        const qel::test::ScopedTrace trace;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(manager.MountQFS(bank));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, "QFSManager::MountQFS Invalid qfs version " + std::string(version) + " for " + name + "\n");
        EXPECT_EQ(qel::VFSHolder::GetInstance().FindVolume(name.c_str()), nullptr);
        EXPECT_FALSE(qel::Path(("$" + name + "/Presets/readme.txt").c_str()).GetInfo().exists);
    }
    EXPECT_TRUE(manager.GetMountedContainers().empty());

    const juce::File plain = roots.root.getChildFile("plain.wav");
    plain.replaceWithText("RIFF....WAVE");
    EXPECT_FALSE(qel::QFSManager::IsQFS(qel::Path(plain.getFullPathName().toRawUTF8())));
    EXPECT_FALSE(manager.MountQFS(qel::Path(plain.getFullPathName().toRawUTF8())));
}

TEST_F(QFSManagerTest, TheSoundbankIsChosenByNameElseFromTheResources)
{
    EXPECT_EQ(manager.FindSoundbank(""), nullptr);
    ASSERT_TRUE(manager.MountQFS(Container("User.qfs2", "1.0"), false));
    ASSERT_TRUE(manager.MountQFS(Container("Piano.qfs2", "1.0"), true));
    EXPECT_EQ(manager.FindSoundbank("")->path.GetString(), qel::String("Piano.qfs2"));
    EXPECT_EQ(manager.FindSoundbank("User.qfs2")->path.GetString(), qel::String("User.qfs2"));
    EXPECT_EQ(manager.FindSoundbank("Missing.qfs2")->path.GetString(), qel::String("Piano.qfs2"));
}
