// Fuzzes the version-2 container opener: the bytes are written to a container file, which is
// mounted read-only as a volume and also opened directly as a file system (so the readers are
// exercised without the structure check in front of them). Every listing and every file read is
// bounded, so a damaged container may fail but must not hang, crash or allocate without bound.

#include "vfs/ContainerCipherSettings.h"
#include "vfs/QelFS2BPTree.h"
#include "vfs/QelFS2Directory.h"
#include "vfs/QelFS2File.h"
#include "vfs/QelFS2FileSystem.h"
#include "vfs/QelFS2Volume.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int maximumEntries = 256;
constexpr int maximumDepth = 8;

// One container file per process, deleted when the process exits (libFuzzer ends with exit()).
class ProcessContainerFile
{
public:
    ProcessContainerFile()
        : file(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("fuzz_container_" + juce::String(static_cast<int>(getpid())) + ".qfs2"))
    {
    }
    ~ProcessContainerFile() { file.deleteFile(); }

    const juce::File file;
};

const juce::File& ContainerFile()
{
    static const ProcessContainerFile container;
    return container.file;
}

qel::ContainerCipherSettings Settings()
{
    qel::ContainerCipherSettings settings;
    settings.contentCiphers["fuzz"] = { "light", "fuzz key" };
    return settings;
}

void Drain(juce::InputStream& stream)
{
    char buffer[1024];
    for (int budget = 64; budget > 0 && stream.read(buffer, sizeof(buffer)) > 0; --budget)
    {
    }
    stream.setPosition(stream.getTotalLength() / 2);
    stream.read(buffer, 7);
}

void WalkVolume(qel::QelFS2Volume& volume, const qel::Path& relative, int depth, int& entries)
{
    std::vector<qel::Path> children;
    volume.GetChildren(relative, children);
    for (const auto& child : children)
    {
        if (++entries > maximumEntries)
            return;
        const qel::Path inner = relative / qel::Path(child.GetFileName());
        const auto info = volume.GetInfo(inner);
        if (info.isDirectory && depth < maximumDepth)
            WalkVolume(volume, inner, depth + 1, entries);
        else if (auto stream = volume.CreateInputStream(inner))
        {
            char buffer[1024];
            for (int budget = 64; budget > 0 && stream->Read(buffer, sizeof(buffer)) > 0; --budget)
            {
            }
        }
    }
}

void WalkFileSystem(qel::fs2::FileSystem& fs, const qel::fs2::Handle<qel::fs2::INode>& handle, int depth, int& entries)
{
    const auto node = handle.Get();
    if (node == nullptr || ++entries > maximumEntries)
        return;
    if (const auto file = std::dynamic_pointer_cast<qel::fs2::File>(node))
    {
        if (auto stream = file->CreateInputStream())
            Drain(*stream);
        return;
    }
    const auto directory = std::dynamic_pointer_cast<qel::fs2::Directory>(node);
    if (directory == nullptr || depth >= maximumDepth)
        return;
    (void) directory->Find("Samples");
    if (const auto tree = directory->tree.Get())
    {
        std::vector<qel::fs2::Handle<qel::fs2::INode>> children;
        tree->ForEachEntry([&](const qel::fs2::BPTree::Entry& entry) {
            children.push_back(entry.value);
            return static_cast<int>(children.size()) < maximumEntries;
        });
        // The iterator form too, bounded by a step count.
        int steps = 0;
        for (auto it = tree->Begin(); it != tree->End() && steps < maximumEntries; ++it, ++steps)
            (void) it.GetEntry();
        for (const auto& child : children)
            WalkFileSystem(fs, child, depth + 1, entries);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& file = ContainerFile();
    if (!file.replaceWithData(data, size) && size > 0)
        return 0;
    if (size == 0)
        file.create();

    {
        qel::QelFS2Volume volume(qel::Path(qel::String(file.getFullPathName())), 1, Settings());
        if (volume.IsValid())
        {
            (void) volume.GetMetadata("Sounds", "Samples", "");
            int entries = 0;
            WalkVolume(volume, qel::Path(""), 0, entries);
        }
    }
    {
        qel::fs2::FileSystem fs(file, 1, Settings());
        fs.SetCrypter("stream", "direct");
        (void) fs.Find("Samples/piano.wav");
        (void) fs.Find("/a//b/");
        if (const auto header = fs.GetHeader())
        {
            int entries = 0;
            WalkFileSystem(fs, qel::fs2::Handle<qel::fs2::INode>(header->root), 0, entries);
        }
    }
    return 0;
}
