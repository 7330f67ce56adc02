#pragma once

#include "vfs/QelFS2FileObject.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qel::fs2
{

class FileSystem;

/** Turns the type id at the start of a stored record into a new object of that kind.

    The process-wide table is made on first use with the six kinds of the format already in it,
    so no kind depends on static initialisation order (or on the linker keeping a registration
    unit). Registering an id that is present keeps the first creator.

    Thread safety: Create from any thread; Register at start-up only.
*/
class FileObjectFactory
{
public:
    using Creator = std::function<std::unique_ptr<FileObject>(FileSystem&)>;

    static void Register(std::uint32_t typeId, Creator creator);

    /** Reads the type id at the stream's position and the record after it. Null for an unknown
        type (ids are checked against the container's version) or a read past the end. */
    [[nodiscard]] static std::unique_ptr<FileObject> Create(FileSystem& fileSystem, juce::InputStream& stream);

    FileObjectFactory() = delete;
};

} // namespace qel::fs2
