#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{

/** Where one deliverable keeps its files: its own documents (user presets, containers, the readme
    note) and library (settings), the folders it shares with the other deliverable, and its
    read-only resources. Folders are created on demand when asked for.

    Thread safety: implementations are immutable after construction; any thread.
*/
class FileLocations
{
public:
    virtual ~FileLocations() = default;

    [[nodiscard]] virtual juce::File GetDocumentsFolder() const = 0;
    [[nodiscard]] virtual juce::File GetLibraryFolder() const = 0;
    [[nodiscard]] virtual juce::File GetSharedDocumentsFolder() const = 0;
    [[nodiscard]] virtual juce::File GetSharedLibraryFolder() const = 0;
    [[nodiscard]] virtual juce::File GetResourceFolder() const = 0;
    /** True for the plug-in, which works in the shared folders. */
    [[nodiscard]] virtual bool IsExtension() const = 0;
};

/** The Linux build: an application folder below the XDG data folder ($XDG_DATA_HOME, default
    ~/.local/share) holding "Documents/" and "Library/" of the standalone and "Shared/Documents/"
    and "Shared/Library/" that the standalone and the plug-in both reach. Tests give their own
    roots. */
class XdgFileLocations final : public FileLocations
{
public:
    /** The application folder's name below the data folder. */
    static constexpr const char* applicationFolderName = "KestrovaZellZezud";

    XdgFileLocations(juce::File applicationFolder, juce::File resourceFolder, bool extension);

    /** The standard folders: the XDG data folder and, as resources, the folder of the running
        executable (the standalone) or resourceRoot (the plug-in, where the host is the
        executable). */
    [[nodiscard]] static std::shared_ptr<XdgFileLocations> CreateDefault(bool extension, const juce::File& resourceRoot);

    [[nodiscard]] juce::File GetDocumentsFolder() const override;
    [[nodiscard]] juce::File GetLibraryFolder() const override;
    [[nodiscard]] juce::File GetSharedDocumentsFolder() const override;
    [[nodiscard]] juce::File GetSharedLibraryFolder() const override;
    [[nodiscard]] juce::File GetResourceFolder() const override { return resources; }
    [[nodiscard]] bool IsExtension() const override { return isExtension; }

private:
    juce::File application;
    juce::File resources;
    bool isExtension;
};

/** The process's file locations and the preset migration between the standalone and the plug-in.

    The standalone keeps its presets in its own Documents folder and mirrors them into the shared
    one; the plug-in works in the shared folder and marks every preset it writes with an empty
    "<name>.add" file so the standalone takes it over at its next migration.

    Thread safety: Install at start-up (or in tests) before anything reads the locations; the
    rest on the message thread.
*/
class FileLocationsManager
{
public:
    /** The name of the marker written by the first migration, in the shared library folder. */
    static constexpr const char* migrationMarkerName = ".migrateAllLegacyBefore1.1.2";

    /** Replaces the locations; null goes back to the defaults of the standalone. */
    static void Install(std::shared_ptr<FileLocations> locations);
    [[nodiscard]] static std::shared_ptr<FileLocations> Get();

    [[nodiscard]] static String DocumentsPath();
    [[nodiscard]] static String LibraryPath();
    [[nodiscard]] static Path ResourcePath();
    [[nodiscard]] static juce::File internalDocumentsPathAppGroup();
    [[nodiscard]] static juce::File internalLibraryPathAppGroup();

    /** A preset file was written: the standalone migrates; the plug-in marks it with "<file>.add". */
    static void createdNewFile(const juce::File& file);

    /** The standalone's migration: marked (or, before the first migration, all) shared presets are
        taken into its Documents folder, a shared preset whose copy there is identical is dropped
        from the shared folder, then every preset of its Documents folder is copied to the shared
        one and the marker is written. A mark is removed only after its preset was copied; an
        unmarked preset without an identical copy stays. Nothing in the plug-in. */
    static void modifiedFileSystem();

    FileLocationsManager() = delete;
};

} // namespace qel
