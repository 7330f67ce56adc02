#pragma once

#include "vfs/ContainerCipherSettings.h"
#include "vfs/Crypter.h"
#include "vfs/QelFS2FileSystemBase.h"
#include "vfs/QelFS2Handle.h"
#include "vfs/QelFS2Header.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

namespace qel::fs2
{

class Directory;
class INode;

/** An open version-2 soundbank container: a header at offset 0, then blocks (an 8-byte size
    word and a record or file data), all little-endian; object ids are byte offsets.

    Objects are loaded lazily through handles and cached: a read-only container keeps every
    object it read until it is closed; a read-write container writes a changed object back when
    its last handle lets it go, and on closing rewrites the MD5 of bytes 24 to the end at offset 8
    (only when something was written, so a read-write open that changes nothing leaves the file
    as it was).

    Names are enciphered with a cipher derived from the container name and the format's key text
    (ContainerCipherSettings); file contents may use that cipher or a content cipher that the
    volume supplies with SetCrypter.

    Filler bytes (block gaps and name-field tails) come from a generator seeded the same way for
    every container, so building the same tree twice gives the same bytes.

    Thread safety: read-only containers may be read from any number of threads (per-thread file
    streams; the object tables are guarded). A read-write container is used by one thread at a
    time. Handles and streams must be gone before the file system is destroyed.
*/
class FileSystem : public FileSystemBase
{
public:
    /** Version of containers this system creates. */
    static constexpr std::int32_t currentVersion = 3;
    /** Where the first block of a new container starts. */
    static constexpr std::int64_t firstBlockOffset = 320;

    /** Opens the container in file. mode 0 is read-write, anything else read-only. A file without
        a loadable header is initialised as a new, empty container in read-write mode (with
        newContainerVersion, 3 unless a tool asks for 2) and left without a header in read-only
        mode. Never throws for a bad file. Caller's thread, does I/O. */
    FileSystem(const juce::File& file, int mode,
               const ContainerCipherSettings& settings = ContainerCipherSettings::Get(),
               std::int32_t newContainerVersion = currentVersion);
    ~FileSystem() override;

    /** The header's version; 3 when no header is loaded. Any thread. */
    [[nodiscard]] std::int32_t GetVersion() const noexcept { return version.load(std::memory_order_relaxed); }
    /** True when a header is loaded and its version is 2 or 3. */
    [[nodiscard]] bool IsSupportedVersion() const noexcept;
    /** The loaded header, or null. */
    [[nodiscard]] std::shared_ptr<Header> GetHeader() const { return header.Get(); }
    /** The container name stored in the header (empty without a header). */
    [[nodiscard]] std::string GetName() const;

    /** Replaces the content cipher: "blowfish", "light" or "stream" keyed with key; none when the
        key is empty or the name is unknown (names are case-sensitive). Only while no stream over
        the container exists. */
    void SetCrypter(const std::string& name, const std::string& key);

    [[nodiscard]] const Crypter* GetNameCrypter() const noexcept { return nameCipher.get(); }
    [[nodiscard]] const Crypter* GetContentCrypter() const noexcept { return contentCipher.get(); }
    [[nodiscard]] bool AreNamesEnciphered() const noexcept { return namesEnciphered; }

    /** The entry at a path relative to the root ("a/b", leading, trailing and repeated slashes
        ignored; the empty path is the root); an empty handle when there is none. Any thread. */
    [[nodiscard]] Handle<INode> Find(const std::string& path) const;

    //==============================================================================================
    // Object cache (any thread).

    /** The object with this id, shared with every other holder; null when none can be loaded. */
    [[nodiscard]] std::shared_ptr<FileObject> Load(std::int64_t id);
    /** The deleter of every loaded object: keeps it (read-only) or writes it back when changed
        (read-write), then deletes it. */
    void Release(std::int64_t id, FileObject* object);
    /** Enters a weak reference to object in the table of live objects. */
    void Register(std::int64_t id, const std::shared_ptr<FileObject>& object);
    /** Gives back the storage of a removed object; space is never reused, so it does nothing. */
    void Free(std::int64_t id) noexcept;

    //==============================================================================================
    // Writing (read-write mode, one thread).

    /** Appends a block for a record or data of size bytes and returns its id (the offset after the
        size word); -1 without a header or output stream. */
    std::int64_t Allocate(std::int64_t size);

    /** A new directory with an empty tree, registered and marked changed. */
    Handle<Directory> CreateDirectory(const std::string& name);

    /** Takes a new object for id: marks it changed, registers it, and gives the first handle. */
    template <typename T>
    Handle<T> Adopt(std::int64_t id, std::unique_ptr<T> object)
    {
        object->MarkChanged();
        auto shared = Wrap(id, object.release());
        Register(id, shared);
        return Handle<T>(this, id, shared);
    }

    /** Sets whether names are stored enciphered (a tool's choice for a new container). */
    void SetNamesEnciphered(bool enciphered);

    /** Appends filler bytes until the file is offset bytes long. */
    void AppendFillerUpTo(std::int64_t offset);

    /** The next filler value, as the C library's rand() would give (0 to 2^31 - 1): blocks use it
        modulo 255, name fields its low byte. */
    [[nodiscard]] std::uint32_t NextFiller() noexcept;

    /** MD5 of bytes 24 to the end of the file; writes the two progress lines to the standard
        output. */
    std::array<std::uint8_t, 16> ComputeChecksum();

    /** The name cipher of a container: from version 3 on a stream cipher keyed with the SHA-256
        (64 lower-case hex digits) of the key text followed by the container name; before, a
        Blowfish keyed with the legacy key text. */
    [[nodiscard]] static std::unique_ptr<Crypter> CreateNameCrypter(const std::string& name, std::int32_t version,
                                                                    const ContainerCipherSettings& settings);

private:
    [[nodiscard]] std::shared_ptr<FileObject> Wrap(std::int64_t id, FileObject* object);
    void WriteObject(std::int64_t id, FileObject& object);
    void InitialiseNewContainer(std::int32_t newVersion);

    ContainerCipherSettings settings;
    Handle<Header> header;
    bool headerLoaded = false;
    std::atomic<std::int32_t> version { currentVersion };
    bool namesEnciphered = true;

    std::recursive_mutex tableLock; // guards live and retained
    std::map<std::int64_t, std::weak_ptr<FileObject>> live;
    std::map<std::int64_t, std::unique_ptr<FileObject>> retained;

    std::unique_ptr<Crypter> nameCipher;
    std::unique_ptr<Crypter> contentCipher;

    std::minstd_rand filler { 1u };
    bool wroteObjects = false;
};

} // namespace qel::fs2
