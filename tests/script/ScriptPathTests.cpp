#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "ScriptTestTree.h"
#include "../vfs/VfsTestSupport.h"

namespace
{

using qel::Path;
using qel::test::ScriptTestTree;

// A container volume holding a script and its module, and the resource volume with the module
// presets, mounted once for the test program (volumes stay mounted until shutdown).
struct Volumes
{
    std::string container;
    vfstest::MemoryVolume* bank = nullptr;
    vfstest::MemoryVolume* resource = nullptr;

    static Volumes& Get()
    {
        static Volumes volumes = Mount();
        return volumes;
    }

    static Volumes Mount()
    {
        Volumes v;
        qel::VFSHolder::GetInstance().MountNativeRoot();
        v.container = "ScriptBank" + juce::Uuid().toString().substring(0, 8).toStdString();
        auto bank = std::make_unique<vfstest::MemoryVolume>(v.container.c_str());
        v.bank = bank.get();
        v.bank->files["scripts/Main.lua"] = "-- stored beside the program";
        v.bank->files["scripts/Other.lua"] = "";
        v.bank->files["scripts/helper.lua"] = "return 'helped'";
        std::unique_ptr<qel::Volume> base = std::move(bank);
        EXPECT_TRUE(qel::VFSHolder::GetInstance().Mount(base));

        if (qel::VFSHolder::GetInstance().FindVolume("Resource") == nullptr)
        {
            auto resource = std::make_unique<vfstest::MemoryVolume>("Resource", qel::Volume::Kind::Resources);
            v.resource = resource.get();
            std::unique_ptr<qel::Volume> resourceBase = std::move(resource);
            EXPECT_TRUE(qel::VFSHolder::GetInstance().Mount(resourceBase));
            const std::string folder = "resource/lua/patches/" + v.container + "/";
            v.resource->files[folder + "Main.fxps"] =
                "<ModulePreset><ScriptProcessor><script><![CDATA[newer = true]]></script></ScriptProcessor></ModulePreset>";
            v.resource->files[folder + "Other.fxps"] = "<ModulePreset><ScriptProcessor/></ModulePreset>";
            v.resource->files["resource/readme.txt"] = "shipped";
        }
        return v;
    }
};

bool LoadXml(ScriptTestTree& tree, const std::string& scriptPath, const std::string& script, const char* original = nullptr,
             qel::ElementLoadContext context = {})
{
    std::string xml = "<ScriptProcessor Name=\"EventProcessor0\" API_version=\"20\"><Properties ScriptPath=\"" + scriptPath
                      + "\"" + (original != nullptr ? std::string(" OriginalProgramPath=\"") + original + "\"" : "")
                      + "/><script><![CDATA[" + script + "]]></script></ScriptProcessor>";
    tinyxml2::XMLDocument document;
    if (document.Parse(xml.c_str()) != tinyxml2::XML_SUCCESS)
        return false;
    if (! tree.processor->LoadFromXml(*document.RootElement(), context, qel::ElementLoadContext::currentLayout))
        return false;
    tree.engine.ResolveReferences();
    return ! tree.processor->HasError();
}

TEST(ScriptPaths, ModulePresetReplacesAContainersStoredScript)
{
    Volumes& volumes = Volumes::Get();
    if (volumes.resource == nullptr)
        GTEST_SKIP() << "a resource volume is mounted already";
    const std::string root = "$" + volumes.container;

    ScriptTestTree tree;
    ASSERT_TRUE(LoadXml(tree, root + "/scripts/Main.lua", "older = true")) << tree.processor->GetErrorMessage();
    EXPECT_EQ(tree.processor->GetScript().ToStdString(), "newer = true");

    // A preset without a script, and a script outside any container, keep the stored script.
    ASSERT_TRUE(LoadXml(tree, root + "/scripts/Other.lua", "older = true"));
    EXPECT_EQ(tree.processor->GetScript().ToStdString(), "older = true");
    const auto folder = std::filesystem::temp_directory_path() / ("qel_script_paths_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Main.lua") << "";
    ASSERT_TRUE(LoadXml(tree, (folder / "Main.lua").string(), "older = true"));
    EXPECT_EQ(tree.processor->GetScript().ToStdString(), "older = true");
    std::filesystem::remove_all(folder);
}

TEST(ScriptPaths, ModulesAreFoundBesideTheScriptOnly)
{
    Volumes& volumes = Volumes::Get();
    const std::string root = "$" + volumes.container;
    ScriptTestTree tree;
    ASSERT_TRUE(LoadXml(tree, root + "/scripts/Other.lua", "assert(require 'helper' == 'helped')",
                        (root + "/scripts/Program.qel").c_str()))
        << tree.processor->GetErrorMessage();
    // The same folder through "ScriptPath" and "OriginalProgramPath" stands twice.
    const std::string entry = root + "/scripts/?.lua";
    EXPECT_EQ(tree.processor->GetScriptSearchPath().ToStdString(), ";" + entry + ";" + entry);

    // A script cannot point the module search elsewhere.
    const auto folder = std::filesystem::temp_directory_path() / ("qel_script_modules_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "elsewhere.lua") << "return 1";
    EXPECT_FALSE(LoadXml(tree, root + "/scripts/Other.lua",
                         "package.path = '" + folder.string() + "/?.lua'\nrequire 'elsewhere'"));
    EXPECT_NE(std::string(tree.processor->GetErrorMessage()).find("module 'elsewhere' not found"), std::string::npos)
        << tree.processor->GetErrorMessage();
    std::filesystem::remove_all(folder);
}

TEST(ScriptPaths, FileNamesFromScriptsStayInsideTheScriptsFolders)
{
    Volumes& volumes = Volumes::Get();
    const auto base = std::filesystem::temp_directory_path() / ("qel_script_files_" + std::to_string(::getpid()));
    const auto scripts = base / "scripts";
    const auto appData = base / "appdata";
    std::filesystem::create_directories(scripts / "sub");
    std::filesystem::create_directories(appData);
    std::ofstream(scripts / "data.json") << "{}";
    std::ofstream(base / "outside.json") << "{}";
    std::ofstream(appData / "settings.json") << "{}";
    const Path previousAppData = qel::ScriptProcessor::GetAppDataFolder();
    qel::ScriptProcessor::SetAppDataFolder(Path(appData.string().c_str()));

    ScriptTestTree tree;
    tree.processor->SetProperty("ScriptPath", qel::ElementProperty((scripts / "Main.lua").string().c_str(), true));
    using Access = qel::ScriptProcessor::FileAccess;
    struct Case
    {
        std::string given;
        Access access;
        std::string expected; // empty: refused or missing
    };
    const std::string inside = (scripts / "data.json").string();
    for (const Case& c : {
             Case { "data.json", Access::Read, inside },
             Case { "sub/../data.json", Access::Read, inside },
             Case { "../outside.json", Access::Read, "" },
             Case { "sub/../../outside.json", Access::Read, "" },
             Case { inside, Access::Read, inside },
             Case { (scripts / ".." / "outside.json").string(), Access::Read, "" },
             Case { "/etc/passwd", Access::Read, "" },
             Case { (appData / "settings.json").string(), Access::Read, (appData / "settings.json").string() },
             Case { "new.json", Access::Read, "" },
             Case { "new.json", Access::Write, (scripts / "new.json").string() },
             Case { "$Resource/resource/readme.txt", Access::Read, "$Resource/resource/readme.txt" },
             Case { "$Resource/resource/readme.txt", Access::Write, "" },
             Case { "$" + volumes.container + "/scripts/Main.lua", Access::Read, "" },
             Case { "", Access::Read, "" },
         })
    {
        SCOPED_TRACE(c.given);
        if (c.given.starts_with("$Resource") && volumes.resource == nullptr)
            continue;
        EXPECT_EQ(tree.processor->ResolveScriptRelativePath(Path(c.given.c_str()), c.access).GetString().ToStdString(),
                  c.expected);
    }

    // A script from a container reaches its own container.
    tree.processor->SetProperty("ScriptPath",
                                qel::ElementProperty(("$" + volumes.container + "/scripts/Main.lua").c_str(), true));
    EXPECT_EQ(tree.processor->ResolveScriptRelativePath(Path("helper.lua")).GetString().ToStdString(),
              "$" + volumes.container + "/scripts/helper.lua");

    // A document from outside (a preset, a host's state) may not put its script above its folder.
    qel::ElementLoadContext outside;
    outside.baseFolder = scripts.string().c_str();
    outside.confinePaths = true;
    ASSERT_TRUE(LoadXml(tree, "sub/Main.lua", "x = 1", nullptr, outside));
    EXPECT_EQ(tree.processor->GetScriptPath().GetString().ToStdString(), (scripts / "sub/Main.lua").string());
    ASSERT_TRUE(LoadXml(tree, "../../Main.lua", "x = 1", nullptr, outside));
    EXPECT_TRUE(tree.processor->GetScriptPath().IsEmpty());

    qel::ScriptProcessor::SetAppDataFolder(previousAppData);
    std::filesystem::remove_all(base);
}

TEST(ScriptPaths, ReservedVolumePrefixIsDroppedWhenOnlyThePlainVolumeIsMounted)
{
    Volumes& volumes = Volumes::Get();
    ScriptTestTree tree;
    ASSERT_TRUE(LoadXml(tree, "$ZQ_" + volumes.container + "/scripts/Other.lua", "x = 1"));
    EXPECT_EQ(tree.processor->GetScriptPath().GetString().ToStdString(), "$" + volumes.container + "/scripts/Other.lua");
    ASSERT_TRUE(LoadXml(tree, "$ZQ_NoSuchBank/scripts/Other.lua", "x = 1"));
    EXPECT_EQ(tree.processor->GetScriptPath().GetString().ToStdString(), "$ZQ_NoSuchBank/scripts/Other.lua");
}

} // namespace
