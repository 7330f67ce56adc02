#include "scriptui/DragOutCopy.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace qel::ScriptUI
{

juce::File GetDragOutFolder()
{
    static const juce::File folder = [] {
        const juce::File base = juce::File::getSpecialLocation(juce::File::tempDirectory);
        base.createDirectory();
        // mkdtemp creates the folder atomically with mode 0700 under a fresh name.
        std::string pattern = base.getChildFile("qel-drag-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp(pattern.data()) == nullptr)
            return juce::File();
        return juce::File(juce::String(pattern));
    }();
    return folder;
}

juce::File CopyForDragOut(juce::InputStream& source, const juce::String& fileName)
{
    const juce::String name = fileName.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
    const juce::File folder = GetDragOutFolder();
    if (name.isEmpty() || name == "." || name == ".." || folder == juce::File())
        return {};
    const juce::File target = folder.getChildFile(name);
    target.deleteFile();
    juce::FileOutputStream out(target);
    if (! out.openedOk())
        return {};
    out.writeFromInputStream(source, -1);
    out.flush();
    if (out.getStatus().failed())
    {
        target.deleteFile();
        return {};
    }
    return target;
}

} // namespace qel::ScriptUI
