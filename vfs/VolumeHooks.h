#pragma once

#include "foundation/InputStream.h"
#include "foundation/String.h"
#include "vfs/Path.h"

#include <functional>
#include <memory>
#include <vector>

namespace qel
{

class Volume;
class SampleReader;
class Program;
class ElementLoadListener;

/** The services that volumes take from subsystems built on top of the file system: the sample
    readers of the samples subsystem and the program importers. Those subsystems install their
    functions at start-up; until then the volume operations that need them answer null.

    Thread safety: any thread. Installing replaces the function for later calls; a call already
    running keeps the function it started with.
*/
class VolumeHooks
{
public:
    /** Makes a reader for one sample file from its name and its stream (the reader takes the
        stream); null when the format is not recognised. */
    using SampleReaderFactory = std::function<SampleReader*(const String& name, std::unique_ptr<InputStream> stream)>;

    /** Makes one reader over a sample stored as mono part files, opened through their paths. May
        throw; the volume turns an exception into null. */
    using MultiFileSampleReaderFactory = std::function<SampleReader*(const String& name, const std::vector<Path>& parts)>;

    /** Turns the file at the relative path of the volume into a new program element, passing the
        option and listener on; null on failure. */
    using ProgramLoader = std::function<Program*(Volume& volume, const Path& relative, bool option,
                                                 ElementLoadListener* listener)>;

    static void SetSampleReaderFactory(SampleReaderFactory factory);
    static void SetMultiFileSampleReaderFactory(MultiFileSampleReaderFactory factory);
    static void SetProgramLoader(ProgramLoader loader);

    /** Copies of the installed functions (empty when none is installed). */
    [[nodiscard]] static SampleReaderFactory GetSampleReaderFactory();
    [[nodiscard]] static MultiFileSampleReaderFactory GetMultiFileSampleReaderFactory();
    [[nodiscard]] static ProgramLoader GetProgramLoader();

    VolumeHooks() = delete;
};

} // namespace qel
