/*
 * Opens or creates a container and moves its objects between file and memory. Load gives out
 * shared pointers whose deleter is Release, so dropping the last pointer is what keeps an object
 * in a read-only container or writes a changed one back. New objects get their offsets from
 * Allocate, which advances a counter in the header, and enter the same cycle through Adopt. The
 * destructor lets go of everything in a fixed order and computes the checksum last, once the
 * records are in the file.
 */
#include "vfs/QelFS2FileSystem.h"

#include "vfs/BlowFish.h"
#include "vfs/QelFS2Directory.h"
#include "vfs/QelFS2FileObjectFactory.h"
#include "vfs/StreamCypher.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <vector>

namespace qel::fs2
{
namespace
{

// Cuts UTF-8 text to at most maxBytes without splitting a character.
std::string CutUtf8(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // text[end] is the first byte to be dropped; while it is a continuation byte (10xxxxxx), the
    // cut would split a character. For 61 62 63 C3 A9 and a limit of 4, byte 4 is A9, so the end
    // moves back to 3.
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

FileSystem::FileSystem(const juce::File& containerFile, int openMode, const ContainerCipherSettings& cipherSettings,
                       std::int32_t newContainerVersion)
    : FileSystemBase(containerFile, openMode), settings(cipherSettings)
{
    (void) GetInputStream();
    header = Handle<Header>(this, 0);
    namesEnciphered = true;

    // The version is still 3 while the header loads. Its type id is the same in both numbering
    // schemes, so older containers get through as well.
    if (const auto loaded = header.Get())
    {
        headerLoaded = true;
        version.store(loaded->version, std::memory_order_relaxed);
        namesEnciphered = loaded->namesEnciphered;
        nameCipher = CreateNameCrypter(loaded->name, loaded->version, settings);
        return;
    }

    header.Reset();
    if (IsReadWrite() && output != nullptr)
        InitialiseNewContainer(newContainerVersion);
}

// The order matters: Allocate needs the version for its rounding and the adopted header for the
// next free offset, so both are in place before the root directory is created.
void FileSystem::InitialiseNewContainer(std::int32_t newVersion)
{
    auto fresh = std::make_unique<Header>(*this);
    fresh->version = newVersion;
    fresh->namesEnciphered = true;
    fresh->nextFreeOffset = firstBlockOffset;
    fresh->reserved = 0;
    // The first limit counts characters and the second bytes: 200 two-byte characters pass the
    // first and are then cut to 254 bytes, since byte 255 is the middle of a character.
    fresh->name = CutUtf8(file.getFileNameWithoutExtension().substring(0, 255).toStdString(), 255);
    fresh->complete = true;

    version.store(newVersion, std::memory_order_relaxed);
    const std::string containerName = fresh->name;
    header = Adopt<Header>(0, std::move(fresh));
    headerLoaded = true;
    nameCipher = CreateNameCrypter(containerName, newVersion, settings);

    auto root = CreateDirectory("Root");
    if (const auto loaded = header.Get())
    {
        loaded->root = root;
        loaded->MarkChanged();
    }
}

FileSystem::~FileSystem()
{
    // Emptying the header handle first makes every object let go from here on be deleted
    // (read-only) or written (read-write) instead of kept.
    header.Reset();

    // Break any cycle of handles (only a damaged container has them) before the last references
    // go; the ids stay, so read-write objects are still written correctly.
    std::vector<std::shared_ptr<FileObject>> stillHeld;
    {
        std::lock_guard<std::recursive_mutex> guard(tableLock);
        for (const auto& [id, weak] : live)
            if (auto object = weak.lock())
                stillHeld.push_back(std::move(object));
    }
    // The strong pointers in stillHeld keep each object alive through this loop, so unloading one
    // cannot destroy another that is still to be visited.
    for (const auto& object : stillHeld)
        object->UnloadReferences();
    stillHeld.clear();

    std::map<std::int64_t, std::unique_ptr<FileObject>> toDelete;
    {
        std::lock_guard<std::recursive_mutex> guard(tableLock);
        live.clear();
        // The kept objects are moved out before they are deleted, because their handles may call
        // Release, which uses these tables, while the map is being cleared.
        toDelete.swap(retained);
    }
    toDelete.clear();

    if (IsReadWrite() && output != nullptr && wroteObjects)
    {
        output->flush();
        const auto digest = ComputeChecksum();
        // The digest fills bytes 8 to 23 and covers only byte 24 onwards, so storing it does not
        // change what it was computed from.
        output->setPosition(8);
        output->write(digest.data(), digest.size());
        output->flush();
    }

    contentCipher.reset();
    nameCipher.reset();
    CloseStreams();
}

bool FileSystem::IsSupportedVersion() const noexcept
{
    const auto v = static_cast<std::uint32_t>(GetVersion());
    return headerLoaded && v >= 2 && v < 4;
}

std::string FileSystem::GetName() const
{
    const auto loaded = header.Get();
    return loaded != nullptr ? loaded->name : std::string();
}

void FileSystem::SetCrypter(const std::string& name, const std::string& key)
{
    // The old cipher goes first, so an empty key or an unknown name leaves the container without a
    // content cipher rather than with the previous one.
    contentCipher.reset();
    if (key.empty())
        return;
    auto cipher = Crypter::CreateByName(name, true);
    if (cipher == nullptr)
        return;
    cipher->SetKey(key);
    contentCipher = std::move(cipher);
}

void FileSystem::SetNamesEnciphered(bool enciphered)
{
    // The member answers AreNamesEnciphered, while the header's copy is what gets stored; the two
    // have to change together.
    namesEnciphered = enciphered;
    if (const auto loaded = header.Get())
    {
        loaded->namesEnciphered = enciphered;
        loaded->MarkChanged();
    }
}

std::unique_ptr<Crypter> FileSystem::CreateNameCrypter(const std::string& name, std::int32_t containerVersion,
                                                       const ContainerCipherSettings& cipherSettings)
{
    if (containerVersion >= 3)
    {
        const std::string text = cipherSettings.nameKeyText + name;
        const juce::SHA256 digest(text.data(), text.size());
        auto cipher = std::make_unique<StreamCypher>();
        cipher->SetKey(digest.toHexString().toStdString());
        return cipher;
    }
    auto cipher = std::make_unique<BlowFish>();
    cipher->SetKey(cipherSettings.legacyNameKeyText);
    return cipher;
}

//==================================================================================================
Handle<INode> FileSystem::Find(const std::string& path) const
{
    const auto loaded = header.Get();
    if (loaded == nullptr || loaded->root.IsEmpty())
        return {};

    Handle<INode> current = loaded->root;
    std::size_t begin = 0;
    // The bound includes path.size() so that the empty path and a trailing slash get one last pass
    // with no segment. "a//b/" looks up "a" at 0, skips the empty segment at 2, looks up "b" at 3
    // and stops at 5.
    while (begin <= path.size())
    {
        const auto slash = path.find('/', begin);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > begin)
        {
            const auto node = current.Get();
            if (node == nullptr || !node->IsDirectory())
                return {};
            auto child = static_cast<const Directory&>(*node).Find(path.substr(begin, end - begin));
            // An entry whose record cannot be loaded counts as absent, even when it is the last
            // one in the path.
            if (child.IsEmpty() || child.Get() == nullptr)
                return {};
            current = child;
        }
        if (slash == std::string::npos)
            break;
        begin = slash + 1;
    }
    return current;
}

//==================================================================================================
std::shared_ptr<FileObject> FileSystem::Wrap(std::int64_t id, FileObject* object)
{
    // The deleter holds a plain pointer to this file system, so no wrapped object may outlive it.
    return std::shared_ptr<FileObject>(object, [this, id](FileObject* released) { Release(id, released); });
}

// Looks among the live objects first, then among those kept by a read-only container, and reads
// the file last. The read runs without tableLock, so threads can load at the same time, each
// through its own stream.
std::shared_ptr<FileObject> FileSystem::Load(std::int64_t id)
{
    if (id < 0)
        return nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(tableLock);
        if (const auto found = live.find(id); found != live.end())
            if (auto held = found->second.lock())
                return held;
    }

    if (!IsReadWrite())
    {
        std::unique_ptr<FileObject> kept;
        {
            std::lock_guard<std::recursive_mutex> guard(tableLock);
            if (const auto found = retained.find(id); found != retained.end())
            {
                // The object leaves the kept table before it is shared again, so it has one owner
                // at a time; Release puts it back later.
                kept = std::move(found->second);
                retained.erase(found);
            }
        }
        if (kept != nullptr)
        {
            auto shared = Wrap(id, kept.release());
            Register(id, shared);
            return shared;
        }
    }

    auto* stream = GetInputStream();
    if (stream == nullptr || stream->getTotalLength() <= id || !stream->setPosition(id))
        return nullptr;
    auto object = FileObjectFactory::Create(*this, *stream);
    if (object == nullptr)
        return nullptr;
    auto shared = Wrap(id, object.release());
    Register(id, shared);
    return shared;
}

void FileSystem::Release(std::int64_t id, FileObject* object)
{
    // Ownership is taken at once, so every path that does not keep the object deletes it.
    std::unique_ptr<FileObject> owned(object);
    {
        std::lock_guard<std::recursive_mutex> guard(tableLock);
        // Another thread may have registered a newer object under this id in the meantime. Only an
        // expired entry is erased, so the newer one stays findable.
        if (const auto found = live.find(id); found != live.end() && found->second.expired())
            live.erase(found);
    }
    if (owned == nullptr)
        return;

    if (!IsReadWrite())
    {
        std::lock_guard<std::recursive_mutex> guard(tableLock);
        // An empty header handle means the container is closing or has no header, so nothing is
        // kept. If two threads loaded the same record, the first copy released stays and the other
        // is deleted.
        if (!header.IsEmpty() && header.IsLoaded() && retained.find(id) == retained.end())
            retained.emplace(id, std::move(owned));
        // Otherwise owned is deleted here, after the tables are updated.
        return;
    }

    if (owned->IsChanged() && output != nullptr)
        WriteObject(id, *owned);
}

void FileSystem::Register(std::int64_t id, const std::shared_ptr<FileObject>& object)
{
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    live[id] = object;
}

void FileSystem::Free(std::int64_t /*id*/) noexcept {}

//==================================================================================================
void FileSystem::WriteObject(std::int64_t id, FileObject& object)
{
    output->flush();
    // A block's space may still lie past the end of the file when its record is written, so the
    // gap is filled first.
    AppendFillerUpTo(id);
    output->setPosition(id);
    object.Write(*output);
    output->flush();
    wroteObjects = true;
}

std::uint32_t FileSystem::NextFiller() noexcept
{
    return static_cast<std::uint32_t>(filler());
}

void FileSystem::AppendFillerUpTo(std::int64_t offset)
{
    if (output == nullptr)
        return;
    // getSize asks the operating system, which does not see bytes still in the output buffer.
    // Without the flush the length could come out short and filler would overwrite data.
    output->flush();
    std::int64_t length = file.getSize();
    if (length >= offset)
        return;

    std::array<std::uint8_t, 256> buffer {};
    output->setPosition(length);
    while (length < offset)
    {
        // A whole buffer is drawn even for a shorter last piece: a gap of 300 bytes writes 256 and
        // 44 but uses 512 values. Drawing fewer would change all later filler and so the bytes of
        // the built container.
        for (auto& byte : buffer)
            byte = static_cast<std::uint8_t>(NextFiller() % 255);
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(256, offset - length));
        output->write(buffer.data(), count);
        length += static_cast<std::int64_t>(count);
    }
    output->flush();
    wroteObjects = true;
}

std::int64_t FileSystem::Allocate(std::int64_t size)
{
    const auto loaded = header.Get();
    if (loaded == nullptr || output == nullptr || size < 0)
        return -1;

    const std::int64_t start = loaded->nextFreeOffset;
    AppendFillerUpTo(start);
    // Sizes round up to a multiple of 16 before version 3 and of 17 from then on: 100 becomes 112
    // or 102. In version 3 with start at 320, the size word is at 320, the id is 328 and the next
    // free offset is 430.
    const std::int64_t blockSize = GetVersion() < 3 ? (size + 15) / 16 * 16 : (size + 16) / 17 * 17;
    output->setPosition(start);
    output->writeInt64(blockSize);
    output->flush();
    wroteObjects = true;

    loaded->nextFreeOffset = start + 8 + blockSize;
    loaded->MarkChanged();
    return start + 8;
}

Handle<Directory> FileSystem::CreateDirectory(const std::string& name)
{
    // The directory's block is allocated before its tree's, which fixes their order in the file.
    // Nothing links the result to a parent here, and both records are written only when their last
    // handles let go.
    const auto directoryId = Allocate(Directory::recordSize);
    if (directoryId < 0)
        return {};
    auto directory = std::make_unique<Directory>(*this);
    directory->name = name;

    const auto treeId = Allocate(BPTree::recordSize);
    if (treeId < 0)
        return {};
    directory->tree = Adopt<BPTree>(treeId, std::make_unique<BPTree>(*this));
    return Adopt<Directory>(directoryId, std::move(directory));
}

std::array<std::uint8_t, 16> FileSystem::ComputeChecksum()
{
    std::array<std::uint8_t, 16> digest {};
    auto* stream = GetInputStream();
    // Fetching the stream has flushed the output, so the digest sees all writes so far. If the
    // file cannot be opened or positioned, the digest stays all zeros.
    if (stream == nullptr || !stream->setPosition(24))
        return digest;
    std::cout << "computing MD5 checksum" << std::endl;
    const juce::MD5 md5(*stream);
    std::cout << "MD5: " << md5.toHexString() << std::endl;
    const auto raw = md5.getRawChecksumData();
    std::memcpy(digest.data(), raw.getData(), std::min<std::size_t>(raw.getSize(), digest.size()));
    return digest;
}

} // namespace qel::fs2
