#include "vfs/StoredReference.h"

#include "vfs/Volume.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

Path ToStoredReference(const Path& path, StoredReferenceContext& context)
{
    Path result = path;
    if (context.copyFiles && !context.copyFolder.IsEmpty())
    {
        const auto* volume = path.Resolve().GetVolume();
        const bool onDevice = volume == nullptr || volume->GetKind() == Volume::Kind::NativeRoot;
        const String name = path.GetFileName();
        // Only a plain file name is joined, so the copy lands inside the copy folder.
        const bool plainName = !name.IsEmpty() && name != "." && name != ".." && !name.IndexOf('/');
        if ((context.copyFromAnyVolume || onDevice) && plainName)
        {
            const Path destination = context.copyFolder / Path(name);
            if (path.CopyTo(destination))
                result = destination;
            else
            {
                const String message = String("Couldn't save the file '%1'").Arg(destination.GetString());
                if (context.reportCopyFailure)
                    context.reportCopyFailure(message);
                else
                    juce::MessageManager::callAsync([text = message.ToJuce()] {
                        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Error", text);
                    });
            }
        }
    }

    return ToStoredReferenceWithoutCopy(result, context);
}

Path ToStoredReferenceWithoutCopy(const Path& path, StoredReferenceContext& context)
{
    // The volume the file lies on must be mounted when the document is read again.
    auto* volume = path.GetVolume();
    if (volume != nullptr && volume->GetKind() == Volume::Kind::Container)
        context.neededVolumes.insert({ volume, String("") });
    else if (volume == nullptr && !path.IsEmpty() && path.GetString().StartsWith("$") && !path.GetVolumeName().IsEmpty())
        context.neededVolumes.insert({ nullptr, path.GetVolumeName() });

    Path result = path;
    if (context.makeRelative && !path.GetFileName().IsEmpty())
    {
        Path relative = path;
        if (relative.MakeRelativeTo(context.baseFolder))
            result = relative;
    }
    return result;
}

Path FromStoredReference(const Path& stored, const Path& baseFolder)
{
    if (stored.IsEmpty() || stored.IsAbsolute())
        return stored;
    Path result = (baseFolder / stored).Resolve();
    result.Normalize(true);
    return result;
}

} // namespace qel
