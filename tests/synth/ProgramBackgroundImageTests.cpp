// The program's background image path is saved in its stored form and read back as a full path.

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <string>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/synth/Program.h"
#include "vfs/VFSHolder.h"

namespace qel
{
namespace
{

constexpr const char* imageKey = "BackgroundImagePath";

/** The text of the image property in saved XML, or "(none)". */
std::string StoredImage(const tinyxml2::XMLDocument& document)
{
    const tinyxml2::XMLElement* properties = document.RootElement()->FirstChildElement("Properties");
    const char* text = properties != nullptr ? properties->Attribute(imageKey) : nullptr;
    return text != nullptr ? text : "(none)";
}

TEST(ProgramBackgroundImage, IsStoredRelativeAndReadBackFull)
{
    // Paths on the device resolve through the native root, as in every program.
    if (VFSHolder::GetInstance().FindVolume("/") == nullptr)
        VFSHolder::GetInstance().MountNativeRoot();
    struct Case
    {
        const char* image;
        bool makeRelative;
        const char* stored;
        const char* neededVolume; // the unmounted container the document needs, or nullptr
    };
    for (const Case& c : {Case{"/docs/progs/img/bg.png", true, "./img/bg.png", nullptr},
                          Case{"/docs/progs/img/bg.png", false, "/docs/progs/img/bg.png", nullptr},
                          Case{"$Skins/bg.png", true, "$Skins/bg.png", "Skins"}})
    {
        SCOPED_TRACE(c.image);
        Program program;
        const ElementProperty image(String(c.image), true);
        program.SetProperty(imageKey, image);

        ElementSaveContext save;
        save.makeRelative = c.makeRelative;
        save.baseFolder = Path("/docs/progs");
        tinyxml2::XMLDocument document;
        program.SaveToXml(document, save);
        EXPECT_EQ(StoredImage(document), c.stored);
        EXPECT_EQ(program.GetProperty(imageKey), image); // the element keeps the full path
        EXPECT_EQ(save.neededVolumes.count({nullptr, String(c.neededVolume != nullptr ? c.neededVolume : "")}),
                  c.neededVolume != nullptr ? 1u : 0u);

        Program loaded;
        ElementLoadContext load;
        load.baseFolder = "/docs/progs";
        ASSERT_TRUE(loaded.LoadFromXml(*document.RootElement(), load, ElementLoadContext::currentLayout));
        const ElementProperty read = loaded.GetProperty(imageKey);
        EXPECT_EQ(read.value.Get(), String(c.image));
        EXPECT_TRUE(read.persistent);
    }
}

TEST(ProgramBackgroundImage, AProgramWithoutAnImageStoresNone)
{
    Program program;
    ElementSaveContext save;
    save.makeRelative = true;
    save.baseFolder = Path("/docs/progs");
    tinyxml2::XMLDocument document;
    program.SaveToXml(document, save);
    EXPECT_EQ(StoredImage(document), "(none)");
    EXPECT_FALSE(program.HasProperty(imageKey));
    EXPECT_TRUE(save.neededVolumes.empty());
}

} // namespace
} // namespace qel
