#pragma once

namespace qel::fs2
{

class FileSystem;

/** Checks that an opened version-2 container is whole before it is mounted: a complete header,
    a root directory, trees whose nodes load, hold ascending keys and link their leaves in order,
    no record reached twice (so no cycle), and file data that lies inside the container file.

    Readers stay defensive on their own (bounded tree depth, bounded leaf walks, checked counts);
    this check lets a damaged container fail to mount instead of half-working.

    Loads every record once; in a read-only container they stay cached for later use.

    Thread safety: caller's thread, before the container is shared.
*/
class StructureCheck
{
public:
    [[nodiscard]] static bool Run(FileSystem& fileSystem);

    StructureCheck() = delete;
};

} // namespace qel::fs2
