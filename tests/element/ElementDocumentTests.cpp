// Element documents: the "QEL4" form and the legacy one, loading from bytes and from files, the
// load listener, and the sound-bank volumes a document needs, found only in the user's folders.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "element/XmlTestElements.h"
#include "engine/element/ElementDocument.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementLoadListener.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/Error.h"
#include "engine/element/SoundBankFolders.h"
#include "foundation/OutsideXml.h"
#include "foundation/Preferences.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"
#include "vfs/VfsTestSupport.h"

namespace qel::test
{
namespace
{

using vfstest::MemoryVolume;
using vfstest::PathOf;
using vfstest::TempFolder;

/** Container files of the tests: "TESTBANK" gives a valid volume named after the file, "BROKEN"
    one the registry refuses with the text "Broken test bank". */
class TestBankCreator : public VolumeCreator
{
public:
    // A file of the broken kind is accepted too, so that its refusal happens when the registry
    // mounts the volume and not here.
    bool CanOpen(const Path& path) override { return !Kind(path).empty(); }

    std::unique_ptr<Volume> Create(const Path& path, int flags) override
    {
        lastFlags = flags;
        const std::string kind = Kind(path);
        if (kind.empty())
            return nullptr;
        // The volume's name is the bare file name, which is what IsMounted looks up; the folder it
        // was found in does not show in it.
        return std::make_unique<MemoryVolume>(path.GetFileName().CStr(), Volume::Kind::Container, path,
                                              kind == "TESTBANK", "Broken test bank");
    }

    /** The creation flags of the last volume asked for. */
    static inline int lastFlags = -1;

private:
    // The comparison covers the entire content, so a trailing newline would already make a file
    // unknown. An empty result stands for an unknown file, which CanOpen and Create both test for.
    static std::string Kind(const Path& path)
    {
        const std::string content = vfstest::ReadFile(path);
        for (const char* kind : { "TESTBANK", "BROKEN" })
            if (content == kind)
                return kind;
        return {};
    }
};

/** The test node that keeps the errors reported to it (it has no parent to pass them to). */
class DocumentNode : public XmlNode
{
public:
    using XmlNode::XmlNode;

    void ReportError(std::unique_ptr<Error> error) override { errors.push_back(std::move(error)); }

    std::vector<std::unique_ptr<Error>> errors;
};

/** Counts what it is told; refuses the element load once refuse is set. */
class CountingListener : public ElementLoadListener
{
public:
    bool OnElementLoad(Element&, ElementLoadContext&, int) override
    {
        // Counted before the answer is given, so a refused load counts as well.
        ++loads;
        return !refuse;
    }

    void OnDocumentElement(const tinyxml2::XMLElement& element) override { names.emplace_back(element.Name()); }

    bool refuse = false;
    int loads = 0;
    std::vector<std::string> names;
};

/** An empty volume registry with the native root and the test creator; the process-wide
    preferences read from a configuration folder of the test, holding the sound-bank folders. */
class DocumentTest : public ::testing::Test
{
protected:
    // The order matters: the environment variable must point into the temp folder before
    // Preferences is created or asked for its file, and the folder list is written last because it
    // needs that instance. Deleting the registry drops volumes an earlier test mounted, while a
    // Preferences instance that already exists is kept.
    void SetUp() override
    {
        if (const char* previous = std::getenv("XDG_CONFIG_HOME"))
            previousConfigHome = previous;
        ::setenv("XDG_CONFIG_HOME", temp.Child("config").getFullPathName().toRawUTF8(), 1);
        if (Preferences::Instance() == nullptr)
            Preferences::Create(Preferences::InstanceSlot(), "ElementDocumentTests", "Kestrova");

        VFSHolder::DeleteInstance();
        VFSHolder::GetInstance().MountNativeRoot();
        VFSHolder::GetInstance().RegisterVolumeCreator(std::make_unique<TestBankCreator>());
        SetSoundBankFolders({});
    }

    void TearDown() override
    {
        VFSHolder::DeleteInstance();
        // An unset variable is not the same as an empty one, which is why the old value is
        // optional: it is either put back or the variable is removed.
        if (previousConfigHome)
            ::setenv("XDG_CONFIG_HOME", previousConfigHome->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    /** Stores the folders as the "SoundBanksFolders" preference. */
    void SetSoundBankFolders(const std::vector<SearchPath>& folders)
    {
        // Two documents are nested: the folder list is turned into one line of XML text, and that
        // text, escaped by the outer writer, becomes the content of the preference entry.
        juce::XmlElement list("SearchPaths");
        for (const SearchPath& folder : folders)
        {
            auto* entry = list.createNewChildElement("folder");
            entry->setAttribute("path", folder.path.CStr());
            entry->setAttribute("recursive", folder.recursive ? "true" : "false");
        }
        juce::XmlElement preferences("Preferences");
        auto* value = preferences.createNewChildElement("string");
        value->setAttribute("key", "SoundBanksFolders");
        value->addTextElement(list.toString(juce::XmlElement::TextFormat().withoutHeader().singleLine()));

        const juce::File file = Preferences::Instance()->GetFile();
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithText(preferences.toString()));
    }

    /** A folder of the temp tree as a sound-bank folder entry. */
    SearchPath Folder(const char* relative, bool recursive = false) const
    {
        temp.Child(relative).createDirectory();
        return { PathOf(temp.Child(relative)).GetString(), recursive };
    }

    /** A container file of the tests in the temp tree. */
    String Bank(const char* relative, const char* content = "TESTBANK") const
    {
        return PathOf(temp.Write(relative, content)).GetString();
    }

    static bool IsMounted(const char* name) { return VFSHolder::GetInstance().FindVolume(name) != nullptr; }

    /** A "QEL4" document with a default node and one "NeededFS" per source. */
    static std::string DocumentNeeding(const std::vector<std::string>& sources)
    {
        // The node comes first because a document whose first element is something else fails to
        // load. Sources are pasted in unescaped, so they must not contain characters such as an
        // ampersand or a double quote.
        std::string text = "<QEL4><XmlTestNode Name=\"Loaded\"/>";
        for (const std::string& source : sources)
            text += "<NeededFS Source=\"" + source + "\"/>";
        return text + "</QEL4>";
    }

    static std::vector<std::string> Messages(const DocumentNode& node)
    {
        std::vector<std::string> messages;
        for (const auto& error : node.errors)
        {
            EXPECT_EQ(error->GetTitle(), "Loading");
            messages.push_back(error->GetMessage().ToStdString());
        }
        return messages;
    }

    const XmlTestTypes types;
    TempFolder temp;
    std::optional<std::string> previousConfigHome;
    ElementLoadContext context;
    // Keeps the name "Node" until a load gives it another, so GetName tells a loaded node from an
    // untouched one.
    DocumentNode node { "Node" };
};

//==================================================================================================
// Form and loading

TEST_F(DocumentTest, SavedDocumentsLoadBackFromBytesAndFromFiles)
{
    XmlNode saved("Saved");
    saved.Template().gain = 0.25f;
    saved.Template().steps = 7;
    saved.Template().label = "piano";
    ElementSaveContext saveContext;
    const std::string bytes = ElementDocument::SaveToDocument(saved, saveContext);

    tinyxml2::XMLDocument parsed;
    ASSERT_EQ(parsed.Parse(bytes.c_str()), tinyxml2::XML_SUCCESS);
    ASSERT_STREQ(parsed.RootElement()->Name(), "QEL4");
    EXPECT_STREQ(parsed.RootElement()->FirstChildElement()->Name(), "XmlTestNode");
    // This node needs no volume, so the element must be the only child of the root.
    EXPECT_EQ(parsed.RootElement()->FirstChildElement()->NextSiblingElement(), nullptr);

    const auto check = [](const XmlNode& loaded) {
        EXPECT_EQ(loaded.GetName(), "Saved");
        EXPECT_EQ(loaded.Template().gain, 0.25f);
        EXPECT_EQ(loaded.Template().steps, 7);
        EXPECT_EQ(loaded.Template().label, "piano");
        EXPECT_NE(loaded.versionRead, ElementLoadContext::legacyLayout);
    };

    XmlNode fromBytes;
    ASSERT_TRUE(ElementDocument::LoadFromDocument(fromBytes, bytes, context));
    check(fromBytes);

    const Path file = PathOf(temp.Write("presets/Saved.xml", bytes));
    XmlNode fromFile;
    // A marker: loading from a file swaps in the file's folder while it runs, as the next test
    // observes, and must put the caller's value back afterwards.
    context.baseFolder = "unchanged";
    ASSERT_TRUE(ElementDocument::LoadFromStream(fromFile, file, context));
    check(fromFile);
    EXPECT_EQ(context.baseFolder, "unchanged");
}

TEST_F(DocumentTest, LoadingFromAFileSetsTheBaseFolderOfTheLoad)
{
    // The listener sees the context the element loads with.
    struct BaseFolderListener : ElementLoadListener
    {
        bool OnElementLoad(Element&, ElementLoadContext& loadContext, int) override
        {
            // Copied during the load, since the context holds the caller's own value again once
            // LoadFromStream returns.
            baseFolder = loadContext.baseFolder.ToStdString();
            return true;
        }
        void OnDocumentElement(const tinyxml2::XMLElement&) override {}
        std::string baseFolder;
    } listener;
    context.listener = &listener;

    const Path file = PathOf(temp.Write("presets/a.xml", "<QEL4><XmlTestNode/></QEL4>"));
    ASSERT_TRUE(ElementDocument::LoadFromStream(node, file, context));
    EXPECT_EQ(listener.baseFolder, PathOf(temp.Child("presets")).GetString().ToStdString());
}

TEST_F(DocumentTest, AnyOtherRootIsReadInTheLegacyLayout)
{
    // The lower-case "qel4" shows that the root name is matched with its case. The node also
    // carries a version attribute, but what must arrive in versionRead is legacyLayout, chosen by
    // the root.
    for (const char* root : { "QEL3", "Program", "qel4" })
    {
        XmlNode loaded;
        const std::string text = std::string("<") + root + "><XmlTestNode Name=\"Old\" XmlTestNodeVersion=\"3\"/></" +
                                 root + ">";
        ASSERT_TRUE(ElementDocument::LoadFromDocument(loaded, text, context)) << root;
        EXPECT_EQ(loaded.versionRead, ElementLoadContext::legacyLayout) << root;
        EXPECT_EQ(loaded.GetName(), "Old") << root;
    }
}

TEST_F(DocumentTest, DocumentsThatDoNotHoldTheElementFail)
{
    // Each text fails in its own way: no document at all, malformed XML, no child, a child that is
    // only text, an element of another type, and the right element in second place, where it is
    // not looked for.
    const char* cases[] = {
        "",
        "not xml <",
        "<QEL4/>",
        "<QEL4>text only</QEL4>",
        "<QEL4><OtherType/></QEL4>",
        "<QEL4><NeededFS Source=\"$Missing\"/><XmlTestNode/></QEL4>", // the element must come first
    };
    for (const char* text : cases)
    {
        DocumentNode fresh;
        EXPECT_FALSE(ElementDocument::LoadFromDocument(fresh, text, context)) << text;
        EXPECT_EQ(fresh.GetName(), "Node") << text; // nothing loaded
    }

    XmlNode unused;
    EXPECT_FALSE(ElementDocument::LoadFromStream(unused, PathOf(temp.Child("missing.xml")), context));
    EXPECT_FALSE(ElementDocument::LoadFromStream(unused, PathOf(temp.Write("empty.xml", "")), context));
}

// A program is text from outside: past its bounds it is refused with the limit named, and a
// byte-order mark and DOCTYPE entities read as XML says.
TEST_F(DocumentTest, ProgramsAreReadAsTextFromOutside)
{
    std::string flood = "<QEL4><XmlTestNode Name=\"Flood\"";
    // Together with Name the element has one attribute more than the limit, the smallest count
    // that is refused. The running number keeps the names distinct, as XML forbids repeating an
    // attribute in one element.
    for (int i = 0; i < OutsideXmlLimits::attributesPerElement; ++i)
        flood += " a" + std::to_string(i) + "=\"\"";
    flood += "/></QEL4>";
    EXPECT_FALSE(ElementDocument::LoadFromDocument(node, flood, context));
    EXPECT_EQ(node.GetName(), "Node");
    EXPECT_EQ(Messages(node), std::vector<std::string> { "An element has more than 1024 attributes (the limit for one element)" });

    // The three leading bytes are the UTF-8 byte-order mark. The reference in Name expands to the
    // entity's text, and the escaped ampersand inside it is resolved as well, giving "Named &
    // kept".
    const Path file = PathOf(temp.Write("programs/Entities.xml",
                                        "\xEF\xBB\xBF<!DOCTYPE QEL4 [<!ENTITY name \"Named &amp; kept\">]>"
                                        "<QEL4><XmlTestNode Name=\"&name;\"/></QEL4>"));
    XmlNode loaded;
    ASSERT_TRUE(ElementDocument::LoadFromStream(loaded, file, context));
    EXPECT_EQ(loaded.GetName(), "Named & kept");
}

TEST_F(DocumentTest, TheListenerCountsEveryElementFirstAndCanStopTheLoad)
{
    CountingListener listener;
    context.listener = &listener;
    const std::string text = "<QEL4><XmlTestNode><Properties/></XmlTestNode><NeededFS Source=\"$Piano\"/></QEL4>";
    std::unique_ptr<Volume> piano = std::make_unique<MemoryVolume>("Piano");
    ASSERT_TRUE(VFSHolder::GetInstance().Mount(piano));

    ASSERT_TRUE(ElementDocument::LoadFromDocument(node, text, context));
    // The list is in document order, parents before children, and includes the root and the
    // NeededFS entry, while OnElementLoad is called once for the single XmlTestNode.
    EXPECT_EQ(listener.names, (std::vector<std::string> { "QEL4", "XmlTestNode", "Properties", "NeededFS" }));
    EXPECT_EQ(listener.loads, 1);

    listener.refuse = true;
    DocumentNode stopped;
    EXPECT_FALSE(ElementDocument::LoadFromDocument(stopped, text, context));
}

//==================================================================================================
// Needed volumes

TEST_F(DocumentTest, AMountedVolumeIsUsedWithoutSearching)
{
    std::unique_ptr<Volume> piano = std::make_unique<MemoryVolume>("Piano.qfs2");
    ASSERT_TRUE(VFSHolder::GetInstance().Mount(piano));
    // The only search folder does not exist, so an empty error list can come only from using the
    // mounted volume. The match is by file name, as the source names another directory.
    SetSoundBankFolders({ { "/no/such/folder", true } });

    ASSERT_TRUE(ElementDocument::LoadFromDocument(node, DocumentNeeding({ "/elsewhere/Piano.qfs2" }), context));
    EXPECT_TRUE(node.errors.empty());
}

TEST_F(DocumentTest, NeededVolumesAreFoundInTheSoundBankFolders)
{
    SetSoundBankFolders({ Folder("flat"), Folder("deep", true) });
    Bank("flat/Strings.qfs2");
    Bank("deep/a/b/Piano.qfs2");
    Bank("deep/Short.qfs2");      // found without its "ZQ_" prefix
    Bank("flat/sub/Hidden.qfs2"); // below a folder that is not searched recursively

    // The sources reach a file name in different ways: the last part of a slash path, the last
    // part of a backslash path, and a name with a leading dollar and prefix. Only "deep" is
    // searched below its top, so Piano is found two levels down while Hidden in "flat/sub" is not.
    const std::string text = DocumentNeeding(
        { "/old/machine/Strings.qfs2", "C:\\Banks\\Piano.qfs2", "$ZQ_Short.qfs2", "/old/Hidden.qfs2" });
    ASSERT_TRUE(ElementDocument::LoadFromDocument(node, text, context));

    EXPECT_TRUE(IsMounted("Strings.qfs2"));
    EXPECT_TRUE(IsMounted("Piano.qfs2"));
    EXPECT_TRUE(IsMounted("Short.qfs2"));
    EXPECT_FALSE(IsMounted("Hidden.qfs2"));
    // The message quotes the source as the document wrote it, not the bare file name that was
    // searched for.
    EXPECT_EQ(Messages(node),
              (std::vector<std::string> { "Unable to mount the Volume from '/old/Hidden.qfs2' (File not found)" }));
    EXPECT_EQ(node.GetName(), "Loaded"); // the element still loads
}

TEST_F(DocumentTest, TheSourcePathIsMountedWhenItLiesInsideAFolder)
{
    // Two files of the same name: the one the document names wins over the search order.
    SetSoundBankFolders({ Folder("first"), Folder("second", true) });
    // If the search order decided, this broken file would be picked first and an error reported,
    // so the empty error list shows that the second file was taken.
    Bank("first/Piano.qfs2", "BROKEN");
    const String named = Bank("second/x/Piano.qfs2");

    ASSERT_TRUE(ElementDocument::LoadFromDocument(node, DocumentNeeding({ named.ToStdString() }), context));
    EXPECT_TRUE(IsMounted("Piano.qfs2"));
    EXPECT_TRUE(node.errors.empty());
}

TEST_F(DocumentTest, DocumentsCannotMountPathsOutsideTheFolders)
{
    SetSoundBankFolders({ Folder("banks", true) });
    // The file exists and is a valid container, so its refusal below comes from where it lies and
    // not from its content.
    Bank("outside/Evil.qfs2");
    const std::string outside = PathOf(temp.Child("outside/Evil.qfs2")).GetString().ToStdString();
    // Begins with the allowed folder's own text but leaves it through "..", so comparing only the
    // start of the path would accept it.
    const std::string climbing = PathOf(temp.Child("banks")).GetString().ToStdString() + "/../outside/Evil.qfs2";

    struct Case
    {
        std::string source;
        std::string message;
    };
    const Case cases[] = {
        { "../../etc", "Unable to mount the Volume from '../../etc' (File not found)" },
        { "/tmp/x", "Unable to mount the Volume from '/tmp/x' (File not found)" },
        { outside, "Unable to mount the Volume from '" + outside + "' (File not found)" },
        { climbing, "Unable to mount the Volume from '" + climbing + "' (File not found)" },
        { "..", "Unable to mount the Volume from '..' (File not found)" },
    };
    for (const Case& c : cases)
    {
        DocumentNode loaded;
        // A refused volume does not fail the load; it adds one error with the same text as for a
        // file that is not there.
        ASSERT_TRUE(ElementDocument::LoadFromDocument(loaded, DocumentNeeding({ c.source }), context)) << c.source;
        EXPECT_EQ(Messages(loaded), std::vector<std::string> { c.message }) << c.source;
    }
    EXPECT_FALSE(IsMounted("Evil.qfs2"));
    EXPECT_FALSE(IsMounted("etc"));
    EXPECT_FALSE(IsMounted("x"));
}

TEST_F(DocumentTest, AFoundContainerThatCannotBeMountedIsReportedWithTheVolumeText)
{
    SetSoundBankFolders({ Folder("banks") });
    Bank("banks/Bad.qfs2", "BROKEN");

    // Both failures are reported, in document order: a file that was found gives the volume's own
    // text, an absent one the not-found text with its source. The first failure does not stop the
    // second entry from being tried.
    ASSERT_TRUE(ElementDocument::LoadFromDocument(node, DocumentNeeding({ "/x/Bad.qfs2", "/y/Gone.qfs2" }), context));
    EXPECT_EQ(Messages(node), (std::vector<std::string> { "Broken test bank",
                                                          "Unable to mount the Volume from '/y/Gone.qfs2' (File not found)" }));
    EXPECT_FALSE(IsMounted("Bad.qfs2"));
}

TEST_F(DocumentTest, MountedVolumesStayWhenTheElementFailsToLoad)
{
    SetSoundBankFolders({ Folder("banks") });
    Bank("banks/Piano.qfs2");

    // The needed volume is mounted although the element cannot be loaded, and the failed load does
    // not unmount it again.
    EXPECT_FALSE(ElementDocument::LoadFromDocument(
        node, "<QEL4><OtherType/><NeededFS Source=\"/old/Piano.qfs2\"/></QEL4>", context));
    EXPECT_TRUE(IsMounted("Piano.qfs2"));
}

TEST_F(DocumentTest, LegacyDocumentsDropTheDollarOfNativePaths)
{
    SetSoundBankFolders({ Folder("banks") });
    // The absolute path starts with a slash, so a dollar in front gives the "$/..." form. Under
    // the legacy root the dollar is taken off, and the path then lies inside "banks".
    const String bank = Bank("banks/Piano.qfs2");

    // "$/..." names the native root; an older document wrote its paths that way.
    const std::string text =
        "<Program><XmlTestNode/><NeededFS Source=\"$" + bank.ToStdString() + "\"/></Program>";
    ASSERT_TRUE(ElementDocument::LoadFromDocument(node, text, context));
    EXPECT_TRUE(IsMounted("Piano.qfs2"));
    EXPECT_TRUE(node.errors.empty());
}

TEST_F(DocumentTest, NeededContainersAreMountedReadOnly)
{
    SetSoundBankFolders({ Folder("banks") });
    Bank("banks/Piano.qfs2");
    // The field is static and keeps its value between tests, hence the reset.
    TestBankCreator::lastFlags = -1;

    ASSERT_TRUE(ElementDocument::LoadFromDocument(node, DocumentNeeding({ "/old/Piano.qfs2" }), context));
    // Minus one has every bit set and would satisfy the mask below, so this assertion is needed to
    // show that a volume was really created.
    ASSERT_TRUE(IsMounted("Piano.qfs2"));
    EXPECT_EQ(TestBankCreator::lastFlags & Volume::ReadOnlyAccess, Volume::ReadOnlyAccess);
}

TEST_F(DocumentTest, ARecursiveFolderLinkedIntoItselfIsSearchedOnce)
{
    // Two links back to the top would make a plain depth-limited search visit 2^32 folders.
    const SearchPath loop = Folder("loop", true);
    Bank("loop/real/Piano.qfs2");
    // Three links lead back to the top, one of them from inside a subfolder; a walk that did not
    // recognise folders it had visited would keep meeting the same tree.
    for (const char* link : { "loop/a", "loop/b", "loop/real/up" })
        ASSERT_EQ(::symlink(temp.Child("loop").getFullPathName().toRawUTF8(), temp.Child(link).getFullPathName().toRawUTF8()),
                  0);

    // A missing name is the hard case: no match ends the search early, so it must visit everything
    // there is and still stop.
    EXPECT_TRUE(SoundBankFolders::Find({ loop }, "Missing.qfs2").IsEmpty());
    EXPECT_EQ(SoundBankFolders::Find({ loop }, "Piano.qfs2").GetFileName(), "Piano.qfs2");
}

//==================================================================================================
// The folder preference

TEST(SoundBankFolders, ReadsTheXmlFormAndThePlainForm)
{
    const auto paths = [](const std::vector<SearchPath>& folders) {
        std::vector<std::string> texts;
        for (const SearchPath& folder : folders)
            texts.push_back(folder.path.ToStdString() + (folder.recursive ? " r" : ""));
        return texts;
    };
    using Texts = std::vector<std::string>;

    // In the plain form the parts are split at semicolons, empty parts are dropped and none is
    // recursive.
    EXPECT_EQ(paths(ParseSearchPaths("/a;/b;;")), (Texts { "/a", "/b" }));
    // The entry with an empty path and the element not named folder are both skipped, leaving one
    // of three.
    EXPECT_EQ(paths(ParseSearchPaths(
                  R"(<SearchPaths><folder path=""/><folder path="/x" recursive="true"/><other path="/y"/></SearchPaths>)")),
              (Texts { "/x r" }));
    // A list without entries is still the XML form and gives no folders, rather than being read as
    // a path.
    EXPECT_EQ(paths(ParseSearchPaths("<SearchPaths/>")), Texts {});
    // XML with another root is not taken as a list; the whole text becomes one plain path.
    EXPECT_EQ(paths(ParseSearchPaths("<Other/>")), (Texts { "<Other/>" }));
    EXPECT_EQ(paths(ParseSearchPaths("")), Texts {});
}

} // namespace
} // namespace qel::test
