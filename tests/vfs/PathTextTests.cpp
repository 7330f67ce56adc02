/*
 * Checks path handling as text from one table: a row names a rule, its input, a second operand and
 * the text expected back. Apply picks the Path call by the rule's name and turns its result into a
 * string, be it a path, a yes or no, or a refusal. One test runs the rows in order, over volumes
 * the fixture mounts first because some results depend on them.
 */
#include "VfsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using qel::Path;
using vfstest::MemoryVolume;

namespace
{

// Volumes for the rules that look the registry up (Normalize with its root kept, MakeRelativeTo
// with a folder as base, NormalizeVolumePrefix): a native root whose tree holds /s/p/progs and
// /s/p/samples, and two containers.
class PathTextRules : public vfstest::RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        auto root = std::make_unique<MemoryVolume>("/", qel::Volume::Kind::NativeRoot, Path("/"));
        // The key has no leading slash, as the volume is rooted at "/". The file puts something
        // below /s/p/progs, which a "make relative" row uses as its base and needs to count as a
        // folder.
        root->files["s/p/progs/x.prog"] = "";
        root->files["s/p/samples/a.wav"] = "";
        // The files are entered before this line, since root is null once moved from.
        MountVolume(std::move(root));
        MountVolume(std::make_unique<MemoryVolume>("Vol"));
        MountVolume(std::make_unique<MemoryVolume>("Drums"));
    }
};

struct TextCase
{
    const char* rule;
    const char* input;
    // Second operand of "join", "equal" and "make relative"; the other rules ignore it, so their
    // rows leave it empty.
    const char* argument;
    const char* expected;
};

std::string Flag(bool value)
{
    return value ? "true" : "false";
}

std::string Apply(const TextCase& c)
{
    const Path path(c.input);
    // A std::string, so that == below compares characters and not the addresses of two literals.
    const std::string rule = c.rule;
    if (rule == "construct")
        return path.GetString().ToStdString();
    if (rule == "join")
        return (path / Path(c.argument)).GetString().ToStdString();
    if (rule == "file name")
        return path.GetFileName().ToStdString();
    if (rule == "extension")
        return path.GetExtension().ToStdString();
    if (rule == "name without extension")
        return path.GetFileNameWithoutExtension().ToStdString();
    if (rule == "without extension")
        return path.WithoutExtension().ToStdString();
    if (rule == "parent")
        return path.GetParent().GetString().ToStdString();
    if (rule == "volume name")
        return path.GetVolumeName().ToStdString();
    if (rule == "absolute")
        return Flag(path.IsAbsolute());
    // Both orders are tried and their flags joined: "truetrue" means equal either way, and a
    // lopsided comparison would show as "truefalse".
    if (rule == "equal")
        return Flag(path == Path(c.argument)) + Flag(Path(c.argument) == path);
    if (rule == "normalize keeping root" || rule == "normalize")
    {
        // Normalize works in place, hence the copy. With the root kept, ".." stops there:
        // "/a/../../b" gives "/b". Without it a leading slash goes and an unmatched ".." stays:
        // "a/../../x" gives "../x".
        Path folded(path);
        folded.Normalize(rule == "normalize keeping root");
        return folded.GetString().ToStdString();
    }
    // "a/../../x" goes one level down and two up, so it climbs; "a/.." only returns to the start,
    // so it does not.
    if (rule == "climbs")
        return Flag(path.ClimbsAboveStart());
    if (rule == "make relative")
    {
        // A refusal becomes part of the text, so such a row also checks that the path was left as
        // it was. Against "/s/p/prog.xml" the result starts from "/s/p" and is "./samples/a.wav";
        // against the folder "/s/p/progs" it climbs first and is "./../samples/a.wav".
        Path relative(path);
        const bool made = relative.MakeRelativeTo(Path(c.argument));
        return (made ? "" : "refused ") + relative.GetString().ToStdString();
    }
    if (rule == "volume prefix")
    {
        Path normalized(path);
        normalized.NormalizeVolumePrefix();
        return normalized.GetString().ToStdString();
    }
    // Without this, a misspelled rule in a row that expects "" would pass on the empty string
    // returned below.
    ADD_FAILURE() << "unknown rule " << rule;
    return {};
}

const TextCase textCases[] = {
    { "construct", "\\a\\b.wav", "", "/a/b.wav" },

    { "join", "", "a", "/a" },
    { "join", "", "/b", "/b" },
    { "join", "a", "", "a/" },
    { "join", "a/", "", "a/" },
    { "join", "/a/", "/b", "/a/b" },
    { "join", "/a", "b", "/a/b" },
    { "join", "/a", "/b", "/a/b" },
    { "join", "$Vol", "x/y", "$Vol/x/y" },

    { "file name", "/", "", "/" },
    { "file name", "$", "", "" },
    { "file name", "$Vol", "", "Vol" },
    { "file name", "/a/", "", "" },
    { "file name", "/a/b.wav", "", "b.wav" },
    { "file name", "$Vol/x/y", "", "y" },
    { "file name", "a", "", "a" },

    { "extension", "a.b.wav", "", ".wav" },
    { "extension", "/a/.wav", "", "" },
    { "extension", "/a.b/c", "", "" },
    { "extension", "/a/x.", "", "." },
    { "name without extension", "/a/x.wav", "", "x" },
    { "name without extension", "/a/.wav", "", "" },
    { "name without extension", "noext", "", "noext" },
    { "name without extension", "a.b.wav", "", "a.b" },
    { "without extension", "/a/b.wav", "", "/a/b" },
    { "without extension", "/a.b/c", "", "/a.b/c" },
    { "without extension", "noext", "", "noext" },

    { "parent", "/a/b/", "", "/a" },
    { "parent", "/a", "", "/" },
    { "parent", "/", "", "/" },
    { "parent", "$Vol/x", "", "$Vol" },
    { "parent", "$Vol", "", "" },
    { "parent", "a", "", "" },

    { "volume name", "$Drums/x", "", "Drums" },
    { "volume name", "$Drums", "", "Drums" },
    { "volume name", "/a/b", "", "" },
    { "volume name", "a/b", "", "a" },

    { "absolute", "/a", "", "true" },
    { "absolute", "$x", "", "true" },
    { "absolute", "C:x", "", "true" },
    { "absolute", "a/b", "", "false" },
    { "absolute", "1:", "", "false" },
    { "absolute", "", "", "false" },

    { "equal", "/a/b/", "/a/b", "truetrue" },
    { "equal", "/", "", "truetrue" },
    { "equal", "/a//", "/a", "falsefalse" },
    { "equal", "/A", "/a", "falsefalse" },

    { "normalize keeping root", "$Vol/a/./b/../c", "", "$Vol/a/c" },
    { "normalize keeping root", "$Vol/../x", "", "$Vol/x" },
    { "normalize keeping root", "$Vol/..", "", "$Vol/" },
    { "normalize keeping root", "/a/../../b", "", "/b" },
    { "normalize", "a/b/../..", "", "" },
    { "normalize", "../../x", "", "../../x" },
    { "normalize", "a/../../x", "", "../x" },
    { "normalize", "a//b", "", "a//b" },
    { "normalize", "a/b/", "", "a/b/" },
    { "normalize", "/a/b", "", "a/b" },
    { "normalize", "./a", "", "a" },
    // A name ending in ".." is a name: ".." folds it away rather than stacking on it.
    { "normalize", "x../..", "", "" },
    { "normalize", "x../../..", "", ".." },

    { "climbs", "a/../../x", "", "true" },
    { "climbs", "..", "", "true" },
    { "climbs", "x../../..", "", "true" },
    { "climbs", "a/..", "", "false" },
    { "climbs", "..a/b", "", "false" },

    { "make relative", "/s/p/samples/a.wav", "/s/p/prog.xml", "./samples/a.wav" },
    { "make relative", "/s/p/samples/a.wav", "/s/p/progs", "./../samples/a.wav" },
    { "make relative", "$Drums/k/a.wav", "$Drums/p/x.prog", "refused $Drums/k/a.wav" },
    { "make relative", "/a/b", "/", "refused /a/b" },
    { "make relative", "$Vol/a", "/a", "refused $Vol/a" },

    { "volume prefix", "$/a/b", "", "/a/b" },
    { "volume prefix", "$Vol/a", "", "$Vol/a" },
    { "volume prefix", "/a", "", "/a" },
};

TEST_F(PathTextRules, EveryRuleGivesTheListedText)
{
    // EXPECT_EQ does not end the loop, so one run reports each failing row, with its rule and
    // operands.
    for (const TextCase& c : textCases)
        EXPECT_EQ(Apply(c), c.expected) << c.rule << " of '" << c.input << "' with '" << c.argument << "'";
}

} // namespace
