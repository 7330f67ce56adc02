#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/app/PluginStartupSupport.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"

namespace
{

/** Points the preferences at a folder of the test's own for its lifetime. */
class ScopedConfigHome
{
public:
    explicit ScopedConfigHome(const juce::File& folder)
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            saved = old;
        setenv("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedConfigHome()
    {
        if (saved.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    }

private:
    std::string saved;
};

// The favourites stored in the piano's preferences are mounted when the plugin starts, before the
// containers: a favourite named like the soundbank keeps the name.
TEST(PianoStartup, MountsTheFavouritesOfThePreferencesBeforeTheContainers)
{
    qel::test::PianoStartup startup;
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    const juce::File samples = startup.roots.root.getChildFile("my samples");
    ASSERT_TRUE(samples.createDirectory());
    ASSERT_TRUE(samples.getChildFile("a.wav").replaceWithText("a"));
    const ScopedConfigHome config(startup.roots.root.getChildFile("config"));

    juce::XmlElement folders("Favourites");
    for (const char* name : {"Mine", "ToneBank.qfs2"})
    {
        auto* entry = folders.createNewChildElement("Folder");
        entry->setAttribute("Name", name);
        entry->setAttribute("Path", samples.getFullPathName());
    }
    juce::XmlElement preferences("Preferences");
    auto* value = preferences.createNewChildElement("string");
    value->setAttribute("key", "Folders");
    value->addTextElement(folders.toString());
    const juce::File file = startup.roots.root.getChildFile("config/KestrovaZellZezud/com.kestrova.KestrovaZell.xml");
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(preferences.toString()));

    auto plugin = startup.Start();
    auto& registry = qel::VFSHolder::GetInstance();
    ASSERT_NE(registry.FindVolume("Mine"), nullptr);
    EXPECT_TRUE(qel::Path("$Mine/a.wav").GetInfo().isFile);
    ASSERT_NE(registry.FindVolume("ToneBank.qfs2"), nullptr);
    EXPECT_TRUE(qel::Path("$ToneBank.qfs2/a.wav").GetInfo().isFile);
}

} // namespace
