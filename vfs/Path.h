#pragma once

#include "foundation/InputStream.h"
#include "foundation/OutputStream.h"
#include "foundation/String.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace qel
{

class Volume;
class SampleReader;
class Program;
class ElementLoadListener;

/** The name of a file or folder in the virtual file system.

    A path is only text; it holds no reference to a volume. The forms of the text:
    - "/a/b": a file of the device, served by the native root volume (registered as "/");
    - "$Name/a/b": file "a/b" inside the volume registered as "Name"; "$Name" is its root folder;
    - "$": the root of all volumes, whose children are the root paths of every mounted volume;
    - "C:..." counts as absolute but no volume serves it;
    - anything else is relative text.
    The separator is '/'; the constructors from text turn every '\' into '/'.

    Each file operation looks the volume up in the registry at the moment of the call, cuts the
    text down to the part inside that volume (the relative part) and forwards the call. Volumes
    normalise the relative part themselves and refuse one that climbs above their root.

    Thread safety: a Path is a value; distinct Path variables may be used on any thread. The text
    operations take no lock; the file operations take the registry's lock only for the look-up.
*/
class Path
{
public:
    /** The answer of an information query; all false for something that does not exist. */
    struct Info
    {
        bool exists = false;
        bool isDirectory = false;
        bool isFile = false;
        bool isWritable = false;

        bool operator==(const Info&) const = default;
    };

    //==============================================================================================
    // Construction and text. Any thread; no volume involved.

    /** The empty path (null text). */
    Path() noexcept = default;
    /** Path from text; every '\' becomes '/'. */
    Path(const char* text);
    Path(const String& text);

    [[nodiscard]] const String& GetString() const noexcept { return text; }
    [[nodiscard]] bool IsEmpty() const noexcept { return text.IsEmpty(); }

    /** The last component: after the last '/' when the text holds one and is at least two bytes
        long ("" for a trailing '/'); else after the last '$'; else the whole text ("/" stays "/"). */
    [[nodiscard]] String GetFileName() const;
    /** The file name up to its last '.', wherever it stands (".hidden" gives ""). */
    [[nodiscard]] String GetFileNameWithoutExtension() const;
    /** The extension of the file name with its dot; empty without one or for a leading dot only. */
    [[nodiscard]] String GetExtension() const;
    /** The whole text up to its last '.', unless there is none or a '/' follows it. */
    [[nodiscard]] String WithoutExtension() const;
    /** The containing folder: "/a/b/" gives "/a", "/a" and "/" give "/", "$Vol" and "a" give "". */
    [[nodiscard]] Path GetParent() const;
    /** "$Drums/x" gives "Drums"; other text gives what stands before its first '/'. */
    [[nodiscard]] String GetVolumeName() const;
    /** True for text starting with '/', '$', or a letter and ':'. */
    [[nodiscard]] bool IsAbsolute() const noexcept;

    /** Joins with exactly one '/' between the parts; joining onto an empty path gives "/" + other,
        joining an empty other adds a single '/' unless there is one already. */
    Path& operator/=(const Path& other);
    [[nodiscard]] Path operator/(const Path& other) const;

    /** Texts compared byte for byte after one trailing '/' is removed from each side, so "/"
        equals the empty path and "/a/" equals "/a". */
    [[nodiscard]] bool operator==(const Path& other) const noexcept;
    [[nodiscard]] bool operator!=(const Path& other) const noexcept { return !(*this == other); }

    /** Folds "." and ".." components in place. With keepRoot, the root path of the volume that
        serves this path (and one '/' after it) is kept and never climbed into; without it the
        whole text is folded, a leading '/' is lost, and ".." that cannot fold stay in front
        ("../x" stays "../x"). Empty components and a trailing '/' are kept. keepRoot looks the
        volume up in the registry. */
    void Normalize(bool keepRoot);

    /** True when the text, folded without a root, would name something above its start (it is
        ".." or begins with "../"). Volumes refuse such relative parts. */
    [[nodiscard]] bool ClimbsAboveStart() const;

    /** Makes this path relative to base ("./samples/a.wav" next to a saved document). Both are
        resolved first; base counts as a file unless it is an existing folder. False, and this
        path unchanged, when they share nothing or only the volume or device root. */
    bool MakeRelativeTo(const Path& base);

    /** Drops the '$' of "$/a/b" when the volume it names is the native root. */
    void NormalizeVolumePrefix();

    /** This path with favourites replaced by their targets, followed through favourites of
        favourites. A chain that does not end within 32 steps gives the empty path. */
    [[nodiscard]] Path Resolve() const;

    //==============================================================================================
    // Operations forwarded to the volume that serves the path. Any thread, may block on I/O.

    /** The serving volume (owned by the registry, valid until shutdown) or null. */
    [[nodiscard]] Volume* GetVolume() const;
    /** The relative part: the text after the volume's root path and one following '/'. The empty
        path when no volume serves this path. */
    [[nodiscard]] Path GetRelativePath() const;

    /** No volume: all true for "$", all false otherwise. */
    [[nodiscard]] Info GetInfo() const;
    /** No volume: a copy of this path. */
    [[nodiscard]] Path GetNativePath() const;
    /** Appends one full path per entry; never clears the vector. For "$" the root path of every
        mounted volume, in name order. */
    void GetChildren(std::vector<Path>& children) const;
    /** Null when there is no volume or the file cannot be read. */
    [[nodiscard]] std::unique_ptr<InputStream> CreateInputStream() const;
    /** flags bit 0 (Volume::KeepExistingContent) continues after the existing content; clear
        replaces the file. Null when there is no volume or the file cannot be written. */
    [[nodiscard]] std::unique_ptr<OutputStream> CreateOutputStream(int flags = 0) const;
    bool CreateDirectory(int flag = 0) const;
    bool Delete(bool recursive) const;
    /** A new sample reader owned by the caller (delete through its virtual destructor), or null. */
    [[nodiscard]] SampleReader* CreateSampleReader() const;
    /** A new program element owned by the caller, or null. Running out of memory while loading
        posts the "Out of memory" alert to the message thread and gives null. */
    [[nodiscard]] Program* LoadProgram(bool option, ElementLoadListener* listener) const;

    //==============================================================================================
    // Other operations. Any thread, may block on I/O.

    /** Creates the volume of the container file at this path and mounts it. flags bit 0 asks for
        read-only access. On failure error receives the reason. A valid volume whose name is
        already mounted counts as mounted. */
    bool Mount(int flags, String& error) const;

    /** Copies one file; false when the source is not a file or a stream fails. A failed write
        leaves the partly written destination. */
    bool CopyTo(const Path& destination) const;

    /** The device's temporary folder as a native path: a folder of this user's own below the
        system's temporary directory ("qel-<uid>", mode 0700), made on first use. */
    [[nodiscard]] static Path GetTemporaryFolder();

private:
    // The relative part of this path on the given volume.
    [[nodiscard]] Path RelativeTo(const Volume& volume) const;

    String text;
};

} // namespace qel
