#pragma once

#include "vfs/Volume.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qel
{

/** The application's read-only resources, mounted as "$Resource".

    Folder mode forwards every request to the same relative path below a folder (a path on another
    volume, normally the device). Archive mode serves the entries of "resource.zip" in the
    application's resource folder (NativeResourceManagerHolder): listings and information come
    from an in-memory tree of the entry names built once at construction, contents from the
    calling thread's zip reader.

    Writes are refused in both modes. Relative parts are normalised first; one that climbs above
    the volume's root is refused.

    Thread safety: any thread. The entry tree is read-only after construction.
*/
class ResourceFS : public Volume
{
public:
    /** Archive mode when useArchive is non-zero (archiveName is not used: the archive is always
        "resource.zip"), else folder mode over folder. Valid in both modes, also when the archive
        is missing (the volume is then empty). Message thread. */
    ResourceFS(const String& archiveName, int useArchive, const Path& folder);
    ~ResourceFS() override;

    void GetChildren(const Path& relative, std::vector<Path>& children) override;
    /** Archive mode: an entry found exists and is a file; it is also a folder when it has
        entries below it; never writable. */
    Path::Info GetInfo(const Path& relative) override;
    std::unique_ptr<InputStream> CreateInputStream(const Path& relative) override;
    /** Null. */
    std::unique_ptr<OutputStream> CreateOutputStream(const Path& relative, int flags) override;
    /** False. */
    bool CreateDirectory(const Path& relative, int flag) override;
    /** False. */
    bool Delete(const Path& relative, bool recursive) override;

    [[nodiscard]] bool UsesArchive() const noexcept { return useArchive; }

private:
    // One component of the archive's entry names; children in archive order.
    struct EntryNode
    {
        std::string name;
        std::vector<std::unique_ptr<EntryNode>> children;
        std::unordered_map<std::string_view, EntryNode*> byName; // keys view the children's names

        [[nodiscard]] EntryNode* Find(std::string_view childName) const;
        EntryNode& FindOrAdd(std::string_view childName);
    };

    void BuildEntryTree();
    // The node of a relative part, or null when the walk fails.
    [[nodiscard]] const EntryNode* FindEntry(const Path& relative) const;
    // Folder mode: the underlying path of a confined relative part; the empty path when there is
    // no folder to serve from.
    [[nodiscard]] Path FolderPath(const Path& confined) const;

    bool useArchive;
    Path folder;
    EntryNode entryTree; // its root stands for "Resource"
};

} // namespace qel
