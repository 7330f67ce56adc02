#include "app/FileLocations.h"

#include <cstdlib>
#include <mutex>

namespace qel
{

namespace
{

std::mutex locationsLock;
std::shared_ptr<FileLocations>& InstalledLocations()
{
    static std::shared_ptr<FileLocations> locations;
    return locations;
}

juce::File CreatedFolder(const juce::File& folder)
{
    if (! folder.isDirectory())
        (void) folder.createDirectory();
    return folder;
}

constexpr const char* presetPattern = "*.kszpreset";

bool SameContent(const juce::File& a, const juce::File& b)
{
    return a.existsAsFile() && b.existsAsFile() && a.getSize() == b.getSize() && a.hasIdenticalContentTo(b);
}

} // namespace

//==================================================================================================

XdgFileLocations::XdgFileLocations(juce::File applicationFolder, juce::File resourceFolder, bool extension)
    : application(std::move(applicationFolder)), resources(std::move(resourceFolder)), isExtension(extension)
{
}

std::shared_ptr<XdgFileLocations> XdgFileLocations::CreateDefault(bool extension, const juce::File& resourceRoot)
{
    juce::File data;
    // The environment's bytes are UTF-8, as the toolkit's own paths are.
    if (const juce::String xdg = juce::String::fromUTF8(std::getenv("XDG_DATA_HOME")); juce::File::isAbsolutePath(xdg))
        data = juce::File(xdg);
    else
        data = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
    const juce::File resources =
        extension ? resourceRoot
                  : juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    return std::make_shared<XdgFileLocations>(data.getChildFile(applicationFolderName), resources, extension);
}

juce::File XdgFileLocations::GetDocumentsFolder() const
{
    return isExtension ? GetSharedDocumentsFolder() : CreatedFolder(application.getChildFile("Documents"));
}

juce::File XdgFileLocations::GetLibraryFolder() const
{
    return isExtension ? GetSharedLibraryFolder() : CreatedFolder(application.getChildFile("Library"));
}

juce::File XdgFileLocations::GetSharedDocumentsFolder() const
{
    return CreatedFolder(application.getChildFile("Shared/Documents"));
}

juce::File XdgFileLocations::GetSharedLibraryFolder() const
{
    return CreatedFolder(application.getChildFile("Shared/Library"));
}

//==================================================================================================

void FileLocationsManager::Install(std::shared_ptr<FileLocations> locations)
{
    const std::scoped_lock scope(locationsLock);
    InstalledLocations() = std::move(locations);
}

std::shared_ptr<FileLocations> FileLocationsManager::Get()
{
    const std::scoped_lock scope(locationsLock);
    auto& locations = InstalledLocations();
    if (locations == nullptr)
        locations = XdgFileLocations::CreateDefault(false, {});
    return locations;
}

String FileLocationsManager::DocumentsPath()
{
    return String(Get()->GetDocumentsFolder().getFullPathName().toRawUTF8());
}

String FileLocationsManager::LibraryPath()
{
    return String(Get()->GetLibraryFolder().getFullPathName().toRawUTF8());
}

Path FileLocationsManager::ResourcePath()
{
    return Path(Get()->GetResourceFolder().getFullPathName().toRawUTF8());
}

juce::File FileLocationsManager::internalDocumentsPathAppGroup()
{
    return Get()->GetSharedDocumentsFolder();
}

juce::File FileLocationsManager::internalLibraryPathAppGroup()
{
    return Get()->GetSharedLibraryFolder();
}

void FileLocationsManager::createdNewFile(const juce::File& file)
{
    if (! Get()->IsExtension())
    {
        modifiedFileSystem();
        return;
    }
    const juce::File mark(file.getFullPathName() + ".add");
    (void) mark.create();
}

void FileLocationsManager::modifiedFileSystem()
{
    const auto locations = Get();
    if (locations->IsExtension())
        return;

    const juce::File shared = locations->GetSharedDocumentsFolder();
    const juce::File own = locations->GetDocumentsFolder();
    const juce::File marker = locations->GetSharedLibraryFolder().getChildFile(migrationMarkerName);
    const bool firstMigration = ! marker.existsAsFile();

    for (const auto& preset : shared.findChildFiles(juce::File::findFiles, false, presetPattern))
    {
        const juce::File mark(preset.getFullPathName() + ".add");
        const juce::File copy = own.getChildFile(preset.getFileName());
        if (mark.existsAsFile() || firstMigration)
        {
            // The mark goes only with a successful copy, so a failed one is retried next time.
            if (preset.existsAsFile() && preset.copyFileTo(copy))
                (void) mark.deleteFile();
        }
        else if (SameContent(preset, copy))
        {
            (void) preset.deleteFile();
        }
    }

    for (const auto& preset : own.findChildFiles(juce::File::findFiles, false, presetPattern))
        (void) preset.copyFileTo(shared.getChildFile(preset.getFileName()));

    (void) marker.create();
}

} // namespace qel
