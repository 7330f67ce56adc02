/*
 * Checks that an Error keeps its path, message and title apart through construction, copying,
 * rebuilding from its getters and a change of path.
 */
#include <gtest/gtest.h>

#include "engine/element/Error.h"

namespace qel
{
namespace
{

TEST(Error, ConstructorTakesPathThenMessageThenTitle)
{
    // The three strings differ, so two fields swapped in the constructor or in the getters would
    // fail here.
    const Error error("/Part/Program", "Couldn't load the file 'a.wav'", "Sample Not Found");
    EXPECT_EQ(error.GetPath(), "/Part/Program");
    EXPECT_EQ(error.GetMessage(), "Couldn't load the file 'a.wav'");
    EXPECT_EQ(error.GetTitle(), "Sample Not Found");
}

TEST(Error, CopyMadeFromTheFieldsEqualsTheOriginal)
{
    const Error original("a/b/", "Couldn't save the file 'x'", "Resource Writing");

    const Error copied(original);
    const Error rebuilt(original.GetPath(), original.GetMessage(), original.GetTitle());

    for (const Error* e : { &copied, &rebuilt })
    {
        EXPECT_EQ(e->GetPath(), original.GetPath());
        EXPECT_EQ(e->GetMessage(), original.GetMessage());
        EXPECT_EQ(e->GetTitle(), original.GetTitle());
    }
    // Equal text would also pass for a deep copy, so this asks in addition that the copied message
    // use the same buffer as the original's.
    EXPECT_TRUE(copied.GetMessage().SharesBufferWith(original.GetMessage()));
}

TEST(Error, SetPathReplacesOnlyThePath)
{
    Error error("", "text", "Loading");
    error.SetPath("Layer/Keygroup/");
    EXPECT_EQ(error.GetPath(), "Layer/Keygroup/");

    error.SetPath(error.GetPath()); // assigning the path to itself keeps it
    EXPECT_EQ(error.GetPath(), "Layer/Keygroup/");
    EXPECT_EQ(error.GetMessage(), "text");
    EXPECT_EQ(error.GetTitle(), "Loading");
}

} // namespace
} // namespace qel
