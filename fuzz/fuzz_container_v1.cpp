// Fuzzes the version-1 container opener. Half the inputs are taken as whole container files;
// the other half are put behind a valid small-geometry header, so the fuzzer reaches the node
// table, folders and index blocks quickly. The volume is opened read-only, every folder is listed
// (depth-bounded) and every file read, so damaged tables may fail but must not hang or crash.

#include "vfs/QelFS1Format.h"
#include "vfs/QelFS1Volume.h"
#include "vfs/VFSHolder.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

class ProcessContainerFile
{
public:
    ProcessContainerFile()
        : file(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("fuzz_container_v1_" + juce::String(static_cast<int>(getpid())) + ".qfs"))
    {
        qel::VFSHolder::GetInstance().MountNativeRoot();
    }
    ~ProcessContainerFile() { file.deleteFile(); }

    const juce::File file;
};

const juce::File& ContainerFile()
{
    static const ProcessContainerFile container;
    return container.file;
}

std::string SmallHeader()
{
    qel::fs1::SuperBlock header;
    header.blockSize = 512;
    header.maxINodes = 64;
    header.rootINode = 0;
    std::string bytes;
    struct Sink final : qel::OutputStream
    {
        std::string& target;
        explicit Sink(std::string& t) : target(t) {}
        void Flush() override {}
        bool SetPosition(std::int64_t) override { return true; }
        std::int64_t GetPosition() override { return static_cast<std::int64_t>(target.size()); }
        bool Write(const void* data, std::int32_t count) override
        {
            target.append(static_cast<const char*>(data), static_cast<std::size_t>(count));
            return true;
        }
    } sink(bytes);
    header.Write(sink);
    return bytes;
}

void Walk(qel::Volume& volume, const qel::Path& relative, int depth, int& budget)
{
    if (depth > 6 || --budget < 0)
        return;
    std::vector<qel::Path> children;
    volume.GetChildren(relative, children);
    for (const auto& child : children)
    {
        const auto inside = relative / qel::Path(child.GetFileName());
        if (volume.GetInfo(inside).isDirectory)
            Walk(volume, inside, depth + 1, budget);
        else if (auto stream = volume.CreateInputStream(inside))
        {
            char buffer[4096];
            for (int reads = 0; reads < 64 && stream->Read(buffer, sizeof(buffer)) > 0; ++reads)
            {
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string bytes;
    if ((data[0] & 1) != 0)
        bytes = SmallHeader() + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    else
        bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto& file = ContainerFile();
    file.replaceWithData(bytes.data(), bytes.size());

    qel::QelFS1Volume volume(qel::Path(qel::String(file.getFullPathName())), qel::Volume::ReadOnlyAccess);
    if (volume.IsValid())
    {
        int budget = 256;
        Walk(volume, qel::Path(""), 0, budget);
        volume.GetMetadata("Sounds", "Instruments", "");
    }
    return 0;
}
