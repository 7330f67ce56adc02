#pragma once

#include "vfs/ContainerCipherSettings.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace qel::fs2
{

/** Builds a version-2 container from a folder tree, through the container's read-write mode:
    every folder becomes a directory, every file a file entry with its data, and each directory
    gets a balanced B+ tree of its entries in key order. The packing tool (qfs2pack) is a thin
    front end to this.

    The manifest (".__manifest__." at the folder's root) is always stored plain, because the
    volume reads it before it has a content cipher.

    Thread safety: one call per container file at a time; caller's thread, does I/O.
*/
class Builder
{
public:
    struct Options
    {
        /** Cipher mode of the stored files: 0 plain, 1 the container's name cipher, 2 the content
            cipher named below. */
        int cipherMode = 0;
        /** For cipher mode 2: "blowfish", "light" or "stream" and its key. The key is not stored in
            the container; readers get it from their ContainerCipherSettings. */
        std::string contentCipherName;
        std::string contentKey;
        /** Store directory, file and key names enciphered with the name cipher. */
        bool namesEnciphered = true;
        /** Format version of the new container: 3, or 2 for containers older readers expect. */
        std::int32_t version = 3;
        /** Most keys per tree node (at least 2). */
        int nodeCapacity = 32;
        /** The format's name-cipher key texts. */
        ContainerCipherSettings settings = ContainerCipherSettings::Get();
    };

    /** Packs folder into a new container file (an existing file is replaced). Linked folders are
        skipped; a linked file that leads out of folder, or an entry that is no regular file (a
        FIFO, a device), is refused. On failure the partial container is deleted and error says
        why. */
    static bool Build(const juce::File& folder, const juce::File& container, const Options& options, std::string& error);

    Builder() = delete;
};

} // namespace qel::fs2
