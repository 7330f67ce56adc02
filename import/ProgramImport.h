#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{

class Program;
class Volume;
class ElementLoadListener;

/** Foreign-format import (SFZ, EXS) is tried only while this is on. Off at start-up; the app
    keeps it in step with its setting. Any thread. */
extern std::atomic<bool> ForeignProgramImportEnabled;

/** The importer steps of program loading, in the order they are tried. Each takes the full path,
    the streaming flag and the load listener and returns a new detached program or null. An empty
    step is skipped; the importers install themselves here when they are built. Message thread,
    start-up; copied by every load. */
struct ProgramImporters
{
    using Importer = std::function<Program*(const Path& path, bool streaming, ElementLoadListener* listener)>;

    Importer sfz;
    Importer exs;
    Importer tridex;
    /** A legacy multi: recognised first, then loaded with the folder its samples are in. */
    std::function<bool(const Path& path)> isLegacyMulti;
    std::function<Program*(const Path& path, bool streaming, const Path& samplesFolder, ElementLoadListener* listener)>
        legacyMulti;
    Importer legacyPreset;
    /** True for a version-1 container volume: only those give programs a description from their
        "description.xml". */
    std::function<bool(Volume& volume)> isVersion1Container;

    static void Set(ProgramImporters importers);
    [[nodiscard]] static ProgramImporters Get();
};

/** The limits of the zip probe: an archive entry, or a "description.xml", declaring more bytes
    than this is not read. A program document of the piano is a few megabytes at most. */
inline constexpr std::size_t maxProgramDocumentBytes = 64u << 20;
inline constexpr std::size_t maxDescriptionBytes = 1u << 20;

/** The file at relative on the volume as a new detached program, or null: the importer steps
    (foreign formats only while switched on), the sample program, then the native document as the
    first entry of a zip archive (only when no step gave a program) or as plain text; then the
    program's path, display name and, on a version-1 container, its description. The loading
    thread; allocates and does I/O. */
[[nodiscard]] Program* LoadVolumeProgram(Volume& volume, const Path& relative, bool streaming,
                                         ElementLoadListener* listener);

/** Installs LoadVolumeProgram as the volumes' program loader, and the version-1 container test
    (a QelFS1Volume), the SFZ and EXS importers, the Tridex wrapper and the legacy multi conversion
    (also the legacy bank volume's) when none is set. Start-up,
    message thread. */
void InstallVolumeProgramLoader();

/** The display name a loaded program takes from its file: the name without extension for the
    native and wrapper extensions (".qelwp", ".txp", ".TXp", ".qelp", compared exactly), else
    the whole file name. */
[[nodiscard]] String ProgramDisplayName(const Path& path);

/** The description text for the path components (below the container root) from the text of a
    "description.xml": the deepest "PATH_NODE" chain matching the components, its first
    "DESCRIPTION" child's text runs, "br" elements and "<br/>" (any case) as line feeds. Empty
    when the text does not parse or nothing is described. */
[[nodiscard]] std::string FindProgramDescription(std::string_view descriptionXml, const String& componentsPath);

} // namespace qel
