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

    auto* volume = result.GetVolume();
    if (volume != nullptr && volume->GetKind() == Volume::Kind::Container)
        context.neededVolumes.insert({ volume, String("") });
    else if (volume == nullptr && !result.IsEmpty() && result.GetString().StartsWith("$"))
        context.neededVolumes.insert({ nullptr, result.GetVolumeName() });

    if (context.makeRelative && !result.GetFileName().IsEmpty())
    {
        Path relative = result;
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
