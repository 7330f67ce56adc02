// The file layer of the script file functions (data, state and MIDI files): what a script names
// past the system's limit is confined like any other path and then missing.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../vfs/VfsTestSupport.h"
#include "script/ScriptFileAccess.h"
#include "support/AllocationCounter.h"
#include "support/SmallStackThread.h"

namespace
{

// A path of 30,000 missing folders inside the one folder scripts may use: reading and writing it
// end unread and unwritten on a small stack, with work that does not grow with its parts (the
// toolkit's write-access check took a frame and a copy of the path per missing folder).
TEST(ScriptFileAccess, APathPastTheSystemsLimitIsMissing)
{
    qel::VFSHolder::GetInstance().MountNativeRoot();
    const vfstest::TempFolder folder;
    std::string parts;
    for (int i = 0; i < 30000; ++i)
        parts += "a/";
    const qel::Path root = vfstest::PathOf(folder.File());
    const qel::Path path = root / qel::Path((parts + "data.txt").c_str());
    const qel::ScriptFileAccess::Places places { { root }, {} };
    qel::test::RunOnSmallStack(qel::test::audioThreadStackBytes, [&] {
        const qel::test::ScopedAllocationCounter allocations;
        for (const auto access : { qel::ScriptFileAccess::Access::read, qel::ScriptFileAccess::Access::write })
        {
            const std::optional<qel::Path> confined = qel::ScriptFileAccess::Confine(path, places, access);
            ASSERT_TRUE(confined.has_value());
            EXPECT_FALSE(qel::ScriptFileAccess::ReadAll(*confined, 1 << 20).has_value());
            EXPECT_FALSE(qel::ScriptFileAccess::WriteReplacing(*confined, "x", 1));
        }
        EXPECT_LT(allocations.GetCount(), 400u);
    });
    EXPECT_FALSE(folder.Child("a").exists());
}

} // namespace
