#pragma once

#include "foundation/InputStream.h"
#include "foundation/OutputStream.h"
#include "foundation/String.h"
#include "vfs/Path.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qel
{

class SampleReader;
class Program;
class ElementLoadListener;

/** One mounted file tree: the device, the resource folder or archive, a favourite, a container.

    Paths forward their file operations here with the relative part: the text after the volume's
    root path and one '/'. That text comes from outside (scripts, documents, presets):
    implementations pass it through ConfineRelativePath before touching anything, so "a/../../x"
    never reaches above the volume's root.

    Failure is reported by null streams and readers, false, an all-false Path::Info and empty
    listings; nothing throws and nothing is logged.

    Ownership: the registry (VFSHolder) owns every mounted volume until shutdown. Streams, readers
    and programs returned belong to the caller.

    Thread safety: operations may run on any thread at once (message, program loading, command
    thread); implementations guard whatever state they keep.
*/
class Volume
{
public:
    enum class Kind : std::int32_t
    {
        NativeRoot = 0, // addressed by plain "/..." paths
        Favorite = 1,
        Container = 2,
        Resources = 3,
    };

    /** Creation flag (VolumeCreator::Create, Path::Mount): read-only access. */
    static constexpr int ReadOnlyAccess = 1;
    /** Output stream flag: keep the file's content and write after it (clear: replace the file). */
    static constexpr int KeepExistingContent = 1;

    virtual ~Volume() = default;

    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    //==============================================================================================
    // Operations on the relative part. Any thread.

    /** Appends one full path per entry (root path / relative folder / entry name); never clears
        the vector. */
    virtual void GetChildren(const Path& relative, std::vector<Path>& children) = 0;
    virtual Path::Info GetInfo(const Path& relative) = 0;
    /** Base: location joined with the relative part. */
    virtual Path GetNativePath(const Path& relative);
    /** Base: the default value. Containers answer from their manifest. */
    virtual String GetMetadata(const String& section, const String& key, const String& defaultValue);
    /** Whether the volume's manifest lists its samples (section "Sounds", key "Samples"): such a
        bank keeps its samples where they are when a document collects the samples it uses. */
    [[nodiscard]] bool AreSamplesListed() { return ! GetMetadata("Sounds", "Samples", String()).Trimmed().IsEmpty(); }
    /** Base: the byte size of the device file behind location, 0 when there is none. */
    virtual std::int64_t GetFileSize();
    virtual std::unique_ptr<InputStream> CreateInputStream(const Path& relative) = 0;
    /** flags: KeepExistingContent or 0. */
    virtual std::unique_ptr<OutputStream> CreateOutputStream(const Path& relative, int flags) = 0;
    /** The flag is passed through from the caller; its meaning is the implementation's. */
    virtual bool CreateDirectory(const Path& relative, int flag) = 0;
    virtual bool Delete(const Path& relative, bool recursive) = 0;
    /** Base: a name starting with '*' lists the part files of one sample ("*L.wav*R.wav" in the
        same folder) and gives a multi-file reader; a folder gives null; otherwise this volume's
        input stream handed to the sample reader factory. The factories are installed by the
        samples subsystem (VolumeHooks); without them the answer is null. */
    virtual SampleReader* CreateSampleReader(const Path& relative);
    /** Base: the program loader installed in VolumeHooks, or null without one. */
    virtual Program* LoadProgram(const Path& relative, bool option, ElementLoadListener* listener);

    //==============================================================================================
    // Fields. Any thread; they are set during construction and do not change once mounted.

    [[nodiscard]] const String& GetName() const noexcept { return name; }
    [[nodiscard]] const String& GetDisplayName() const noexcept { return displayName; }
    /** Before mounting only. */
    void SetDisplayName(const String& newDisplayName) { displayName = newDisplayName; }
    [[nodiscard]] const Path& GetLocation() const noexcept { return location; }
    [[nodiscard]] Kind GetKind() const noexcept { return kind; }
    [[nodiscard]] bool IsReadable() const noexcept { return readable; }
    [[nodiscard]] bool IsWritable() const noexcept { return writable; }
    /** The registry refuses a volume that is not valid. */
    [[nodiscard]] bool IsValid() const noexcept { return valid; }
    /** True for a volume whose content went into another, already mounted volume (a later part
        of a split bank): it is not mounted itself, yet mounting its file succeeded. */
    [[nodiscard]] bool IsMergedIntoAnother() const noexcept { return mergedIntoAnother; }
    /** Why opening failed; empty when nothing failed. */
    [[nodiscard]] const String& GetErrorText() const noexcept { return errorText; }

    /** The name for the native root, "$" + name for every other kind. */
    [[nodiscard]] Path GetRootPath() const;

    /** A new, unmounted volume for the container file at path from the registry's first creator
        that accepts it; null when none does. */
    [[nodiscard]] static std::unique_ptr<Volume> Open(const Path& path, int flags);

    /** The relative part with "." and ".." folded; nothing when it climbs above the volume's
        root. Any thread, no registry look-up. */
    [[nodiscard]] static std::optional<Path> ConfineRelativePath(const Path& relative);

protected:
    /** displayName starts equal to name; readable, writable and valid start false. */
    Volume(const String& name, const Path& location, Kind kind);

    String name;
    String displayName;
    Path location;
    Kind kind;
    bool readable = false;
    bool writable = false;
    bool valid = false;
    bool mergedIntoAnother = false;
    String errorText;
};

} // namespace qel
