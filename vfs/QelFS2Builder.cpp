#include "vfs/QelFS2Builder.h"

#include "vfs/ContainerManifest.h"
#include "vfs/QelFS2BPTree.h"
#include "vfs/QelFS2Directory.h"
#include "vfs/QelFS2File.h"
#include "vfs/QelFS2FileSystem.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

namespace qel::fs2
{
namespace
{

struct Child
{
    std::string name;
    juce::File file;
};

class Packer
{
public:
    Packer(FileSystem& fs, const Builder::Options& packOptions, const juce::File& packedFolder)
        : fileSystem(fs), options(packOptions), root(RealPath(packedFolder))
    {
    }

    bool FillDirectory(Directory& directory, const juce::File& folder, std::string& error)
    {
        std::vector<Child> children;
        for (const auto& child : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*",
                                                       juce::File::FollowSymlinks::no))
        {
            // A linked folder could lead back up the tree.
            if (child.isDirectory() && child.isSymbolicLink())
                continue;
            // A linked file must stay inside the packed folder: a container is handed to others,
            // and must not carry whatever a link in the tree happened to point at.
            if (!child.isDirectory() && !IsPackableFile(child))
                return Fail(error, "not packed: " + child.getFullPathName().toStdString()
                                       + " is a link out of the packed folder or not a regular file");
            auto childName = child.getFileName().toStdString();
            if (childName.empty() || childName.size() > 255 || childName.find('\0') != std::string::npos)
            {
                error = "name too long for a container: " + child.getFullPathName().toStdString();
                return false;
            }
            children.push_back({ std::move(childName), child });
        }
        std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });

        std::vector<BPTree::Entry> entries;
        entries.reserve(children.size());
        for (const auto& child : children)
        {
            std::int64_t id = -1;
            if (child.file.isDirectory())
            {
                auto sub = fileSystem.CreateDirectory(child.name);
                const auto subDirectory = sub.Get();
                if (subDirectory == nullptr || !FillDirectory(*subDirectory, child.file, error))
                    return Fail(error, "cannot add folder " + child.file.getFullPathName().toStdString());
                id = sub.GetId();
            }
            else
            {
                id = AddFile(child.name, child.file, error);
                if (id < 0)
                    return false;
            }
            entries.push_back({ child.name, Handle<INode>(&fileSystem, id) });
        }

        const auto tree = directory.tree.Get();
        if (tree == nullptr)
            return Fail(error, "directory without a tree");
        return BuildTree(*tree, entries, error);
    }

private:
    static std::filesystem::path RealPath(const juce::File& file)
    {
        std::error_code ignored;
        return std::filesystem::canonical(file.getFullPathName().toStdString(), ignored);
    }

    // A regular file whose real location (links followed) lies inside the packed folder.
    bool IsPackableFile(const juce::File& file) const
    {
        const std::filesystem::path real = RealPath(file);
        std::error_code failed;
        if (real.empty() || root.empty() || !std::filesystem::is_regular_file(real, failed))
            return false;
        const auto [rootEnd, realAt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
        return rootEnd == root.end() && realAt != real.end();
    }

    static bool Fail(std::string& error, const std::string& text)
    {
        if (error.empty())
            error = text;
        return false;
    }

    std::int64_t AddFile(const std::string& entryName, const juce::File& source, std::string& error)
    {
        const std::int64_t size = source.getSize();
        const int mode = entryName == ContainerManifest::fileName ? 0 : options.cipherMode;

        const auto recordId = fileSystem.Allocate(File::recordSize);
        auto file = std::make_unique<File>(fileSystem);
        file->name = entryName;
        file->size = size;
        file->cipherMode = mode;
        if (size > 0)
        {
            const auto dataId = fileSystem.Allocate(file->GetStoredLength());
            if (recordId < 0 || dataId < 0 || !WriteData(*file, dataId, source))
            {
                Fail(error, "cannot store " + source.getFullPathName().toStdString());
                return -1;
            }
            file->dataOffset = dataId;
        }
        if (recordId < 0)
            return -1;
        (void) fileSystem.Adopt<File>(recordId, std::move(file)); // written as the handle goes
        return recordId;
    }

    bool WriteData(const File& file, std::int64_t dataId, const juce::File& source)
    {
        juce::FileInputStream input(source);
        auto* output = fileSystem.GetOutputStream();
        if (!input.openedOk() || output == nullptr || !output->setPosition(dataId))
            return false;

        if (file.cipherMode == 0)
        {
            std::vector<char> buffer(1 << 16);
            std::int64_t left = file.size;
            while (left > 0)
            {
                const int want = static_cast<int>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
                if (input.read(buffer.data(), want) != want || !output->write(buffer.data(), static_cast<std::size_t>(want)))
                    return false;
                left -= want;
            }
            return true;
        }

        const Crypter* cipher = file.cipherMode == 1 ? fileSystem.GetNameCrypter() : fileSystem.GetContentCrypter();
        if (cipher == nullptr)
            return false;
        std::array<std::uint8_t, File::chunkSize> chunk {};
        for (std::int64_t start = 0; start < file.size; start += File::chunkSize)
        {
            const int want = static_cast<int>(std::min<std::int64_t>(file.size - start, File::chunkSize));
            chunk.fill(0);
            if (input.read(chunk.data(), want) != want)
                return false;
            const auto position = fileSystem.GetVersion() >= 3 ? static_cast<std::uint64_t>(dataId + start) : 0u;
            cipher->Encrypt(chunk.data(), chunk.data(), File::chunkSize / 8, position);
            if (!output->write(chunk.data(), chunk.size()))
                return false;
        }
        return true;
    }

    // Splits count items into the fewest groups of at most capacity, as even as possible.
    static std::vector<std::size_t> GroupSizes(std::size_t count, std::size_t capacity)
    {
        const std::size_t groups = (count + capacity - 1) / capacity;
        std::vector<std::size_t> sizes(groups, count / groups);
        for (std::size_t i = 0; i < count % groups; ++i)
            ++sizes[i];
        return sizes;
    }

    bool BuildTree(BPTree& tree, const std::vector<BPTree::Entry>& entries, std::string& error)
    {
        if (entries.empty())
            return true;
        const auto capacity = static_cast<std::size_t>(std::max(options.nodeCapacity, 2));

        // Leaves first: their ids must be known before each is linked to the next.
        const auto leafSizes = GroupSizes(entries.size(), capacity);
        std::vector<std::int64_t> leafIds;
        for (const auto count : leafSizes)
        {
            const auto id = fileSystem.Allocate(8 + BPTree::entrySize * static_cast<std::int64_t>(count) + 16);
            if (id < 0)
                return Fail(error, "cannot allocate a tree leaf");
            leafIds.push_back(id);
        }

        struct Level
        {
            std::string firstKey;
            std::int64_t id;
        };
        std::vector<Level> level;
        std::size_t next = 0;
        for (std::size_t i = 0; i < leafIds.size(); ++i)
        {
            auto leaf = std::make_unique<BPTree::LeafNode>(fileSystem);
            leaf->entries.assign(entries.begin() + static_cast<std::ptrdiff_t>(next),
                                 entries.begin() + static_cast<std::ptrdiff_t>(next + leafSizes[i]));
            leaf->siblingId = i > 0 ? leafIds[i - 1] : -1;
            leaf->nextId = i + 1 < leafIds.size() ? leafIds[i + 1] : -1;
            level.push_back({ entries[next].key, leafIds[i] });
            next += leafSizes[i];
            (void) fileSystem.Adopt<BPTree::LeafNode>(leafIds[i], std::move(leaf));
        }

        // Inner levels until one node is left; child i of a node starts at key i - 1.
        while (level.size() > 1)
        {
            std::vector<Level> above;
            std::size_t first = 0;
            for (const auto count : GroupSizes(level.size(), capacity + 1))
            {
                const auto keys = static_cast<std::int64_t>(count) - 1;
                const auto id = fileSystem.Allocate(8 + BPTree::entrySize * keys + 8 * (keys + 1));
                if (id < 0)
                    return Fail(error, "cannot allocate a tree node");
                auto inner = std::make_unique<BPTree::InnerNode>(fileSystem);
                inner->children.clear();
                for (std::size_t c = 0; c < count; ++c)
                {
                    if (c > 0)
                        inner->entries.push_back({ level[first + c].firstKey, Handle<INode>() });
                    inner->children.emplace_back(&fileSystem, level[first + c].id);
                }
                above.push_back({ level[first].firstKey, id });
                first += count;
                (void) fileSystem.Adopt<BPTree::InnerNode>(id, std::move(inner));
            }
            level = std::move(above);
        }

        tree.root = Handle<BPTree::Node>(&fileSystem, level.front().id);
        tree.firstLeafId = leafIds.front();
        tree.lastLeafId = leafIds.back();
        tree.MarkChanged();
        return true;
    }

    FileSystem& fileSystem;
    const Builder::Options& options;
    const std::filesystem::path root; // the packed folder, links resolved
};

} // namespace

bool Builder::Build(const juce::File& folder, const juce::File& container, const Options& options, std::string& error)
{
    error.clear();
    if (!folder.isDirectory())
    {
        error = "not a folder: " + folder.getFullPathName().toStdString();
        return false;
    }
    if (options.cipherMode < 0 || options.cipherMode > 127)
    {
        error = "cipher mode must be 0 to 127";
        return false;
    }
    if (options.version != 2 && options.version != 3)
    {
        error = "format version must be 2 or 3";
        return false;
    }
    if (container.exists() && (container.isDirectory() || !container.deleteFile()))
    {
        error = "cannot replace " + container.getFullPathName().toStdString();
        return false;
    }

    bool built = false;
    {
        FileSystem fileSystem(container, 0, options.settings, options.version);
        const auto header = fileSystem.GetHeader();
        if (header == nullptr || fileSystem.GetOutputStream() == nullptr)
            error = "cannot write " + container.getFullPathName().toStdString();
        else
        {
            fileSystem.SetNamesEnciphered(options.namesEnciphered);
            if (options.cipherMode >= 2)
                fileSystem.SetCrypter(options.contentCipherName, options.contentKey);
            if (options.cipherMode >= 2 && fileSystem.GetContentCrypter() == nullptr)
                error = "content cipher needs a known cipher name and a key";
            else if (const auto root = header->root.Get())
                built = Packer(fileSystem, options, folder).FillDirectory(*root, folder, error);
            else
                error = "new container has no root directory";
        }
    }

    if (!built)
        container.deleteFile();
    return built;
}

} // namespace qel::fs2
