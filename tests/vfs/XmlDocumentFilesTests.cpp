/*
 * Checks the saving and loading of XML documents through file system paths, both the round trip
 * and the ways it can fail. The fixture mounts the native root in a fresh registry, so absolute
 * paths into its temporary folder reach real files. The tests also pin down how failure is
 * reported: the return value covers reading and writing, while a syntax error is left in the
 * loaded document.
 */
#include "VfsTestSupport.h"

#include "vfs/XmlDocumentFiles.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

class XmlDocumentFilesTest : public vfstest::RegistryTest
{
protected:
    void SetUp() override
    {
        // Must come first: it deletes the registry, and a root mounted earlier would be lost with
        // it.
        RegistryTest::SetUp();
        Registry().MountNativeRoot();
    }

    // GoogleTest builds a new fixture object for each test, so no test sees another's files.
    vfstest::TempFolder folder;
};

TEST_F(XmlDocumentFilesTest, SaveThenLoadGivesTheSameDocument)
{
    tinyxml2::XMLDocument document;
    auto* root = document.NewElement("QEL4");
    root->SetAttribute("Version", 3);
    root->InsertEndChild(document.NewElement("Engine"));
    document.InsertEndChild(root);

    const auto file = folder.Child("doc.xml");
    ASSERT_TRUE(qel::XmlSaveDocumentToPath(document, vfstest::PathOf(file)));
    // The last character is also 0 for an empty string, so this fails if nothing was written.
    EXPECT_NE(file.loadFileAsString().getLastCharacter(), 0);

    tinyxml2::XMLDocument loaded;
    ASSERT_TRUE(qel::XmlLoadDocument(loaded, vfstest::PathOf(file)));
    ASSERT_FALSE(loaded.Error());
    EXPECT_STREQ(loaded.RootElement()->Name(), "QEL4");
    EXPECT_EQ(loaded.RootElement()->IntAttribute("Version"), 3);
    EXPECT_NE(loaded.RootElement()->FirstChildElement("Engine"), nullptr);
}

TEST_F(XmlDocumentFilesTest, MissingEmptyAndUnparsableFiles)
{
    tinyxml2::XMLDocument document;
    EXPECT_FALSE(qel::XmlLoadDocument(document, vfstest::PathOf(folder.Child("missing.xml"))));

    const auto empty = folder.Child("empty.xml");
    empty.create();
    EXPECT_FALSE(qel::XmlLoadDocument(document, vfstest::PathOf(empty)));

    const auto junk = folder.Child("junk.xml");
    junk.replaceWithText("<not xml");
    // The text could be read, so loading succeeds even though the tag is never closed; callers
    // have to check Error() as well.
    EXPECT_TRUE(qel::XmlLoadDocument(document, vfstest::PathOf(junk)));
    EXPECT_TRUE(document.Error());
}

TEST_F(XmlDocumentFilesTest, AFileThatCannotBeWrittenIsNotReportedAsSaved)
{
    tinyxml2::XMLDocument document;
    // The document has a root element, so a refusal to save comes from the path and not from empty
    // content.
    document.InsertEndChild(document.NewElement("QEL4"));

    // A folder where the file should be: nothing can be opened for writing.
    const auto blocked = folder.Child("blocked.xml");
    ASSERT_TRUE(blocked.createDirectory());
    EXPECT_FALSE(qel::XmlSaveDocumentToPath(document, vfstest::PathOf(blocked)));

    // A path no volume serves.
    EXPECT_FALSE(qel::XmlSaveDocumentToPath(document, qel::Path("$NoSuchVolume/doc.xml")));
}
