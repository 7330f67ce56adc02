/*
 * Supplies the default behaviour that concrete volumes inherit, leaving listing, file information
 * and stream creation to them. Sample and program loading fetch a function from VolumeHooks at
 * each call and yield null while none is installed. A single sample is read through the volume's
 * own CreateInputStream, whereas part files are handed on as full paths built from GetRootPath.
 * Opening a container is delegated to the VFSHolder singleton.
 */
#include "vfs/Volume.h"

#include "vfs/VFSHolder.h"
#include "vfs/VolumeHooks.h"

#include <juce_core/juce_core.h>

namespace qel
{

Volume::Volume(const String& volumeName, const Path& volumeLocation, Kind volumeKind)
    : name(volumeName), displayName(volumeName), location(volumeLocation), kind(volumeKind)
{
}

Path Volume::GetNativePath(const Path& relative)
{
    return location / relative;
}

String Volume::GetMetadata(const String&, const String&, const String& defaultValue)
{
    return defaultValue;
}

std::int64_t Volume::GetFileSize()
{
    const String native = location.GetNativePath().GetString();
    // A location that is not a device path (the resource volume's "Resource") has no size; the
    // toolkit would read relative text against the working folder.
    if (!native.StartsWith("/"))
        return 0;
    return juce::File(native.ToJuce()).getSize();
}

SampleReader* Volume::CreateSampleReader(const Path& relative)
{
    const String fileName = relative.GetFileName();

    if (fileName.StartsWith("*"))
    {
        const Path folder = GetRootPath() / relative.GetParent();
        std::vector<Path> parts;
        for (const String& piece : fileName.Split('*'))
            if (!piece.IsEmpty())
                parts.push_back(folder / Path(piece));

        const auto factory = VolumeHooks::GetMultiFileSampleReaderFactory();
        if (!factory)
            return nullptr;
        try
        {
            return factory(fileName, parts);
        }
        catch (...)
        {
            return nullptr;
        }
    }

    if (GetInfo(relative).isDirectory)
        return nullptr;
    std::unique_ptr<InputStream> stream = CreateInputStream(relative);
    if (stream == nullptr)
        return nullptr;
    const auto factory = VolumeHooks::GetSampleReaderFactory();
    return factory ? factory(fileName, std::move(stream)) : nullptr;
}

Program* Volume::LoadProgram(const Path& relative, bool option, ElementLoadListener* listener)
{
    const auto loader = VolumeHooks::GetProgramLoader();
    return loader ? loader(*this, relative, option, listener) : nullptr;
}

Path Volume::GetRootPath() const
{
    return kind == Kind::NativeRoot ? Path(name) : Path("$" + name);
}

std::unique_ptr<Volume> Volume::Open(const Path& path, int flags)
{
    return VFSHolder::GetInstance().CreateVolume(path, flags);
}

std::optional<Path> Volume::ConfineRelativePath(const Path& relative)
{
    Path folded(relative);
    folded.Normalize(false);
    // Folding turns "a/../../x" into "../x", so a climb above the root shows at the front of the
    // text. Testing for "../" with its slash still admits a name such as "..x".
    const String& text = folded.GetString();
    if (text == ".." || text.StartsWith("../"))
        return std::nullopt;
    return folded;
}

} // namespace qel
