#pragma once

#include <functional>
#include <vector>

#include "foundation/OutputStream.h"
#include "foundation/String.h"
#include "vfs/Path.h"
#include "vfs/StoredReference.h"

namespace qel
{

/** Collecting the samples of a document being saved into the save's copy folder, and writing
    files so that a failed write never leaves a broken or half-written file behind.

    Used by every element that names a sample file in a document (the sample oscillators, the
    wavetable oscillator). Saving thread; may block on I/O, never asks the user anything.
*/
namespace sample_collection
{

/** Whether a collect save (copyFiles set) must copy the sample at path: an edited sample always;
    otherwise a sample on no volume, or on the device's file system, or with copyFromAnyVolume set
    a sample on any volume whose manifest does not list its samples (a bank that does keeps them).
    Nothing is copied without copyFiles. */
[[nodiscard]] bool MustCollect(const Path& samplePath, bool edited, const StoredReferenceContext& context);

/** The name a write produces for the wanted target (the export's name rules: "?" names, forced
    WAV extensions, multi-file names). Null: the wanted target itself. */
using Naming = std::function<Path(const Path& wanted)>;

/** Writes the sample at target (the name Naming gave) completely, or leaves no new file there.
    True only when every write succeeded. */
using Writer = std::function<bool(const Path& target)>;

/** What became of one sample. */
struct Result
{
    enum class Outcome
    {
        NotNeeded, ///< nothing to collect: keep the path
        Collected, ///< the sample is at path, completely written: switch to it
        Failed,    ///< path could not be written: keep the old path and report
    };

    Outcome outcome = Outcome::NotNeeded;
    Path path;
};

/** Collects the sample at samplePath into the context's copy folder when MustCollect says so and
    the folder is given: target = copy folder / the sample's file name (renamed by naming), made
    unique among the copies of this save by "_2", "_3" ... before the extension; a sample already
    copied in this save gives its copy again without writing. Names that are not plain file names
    ("", ".", "..", separators) fail. The copy is recorded in the context only when written. */
[[nodiscard]] Result Collect(const Path& samplePath, bool edited, StoredReferenceContext& context,
                             const Naming& naming, const Writer& writer);

/** The text of a save that could not write target: "Couldn't save the file '<target>'". Report it
    under the title below (Element::ReportErrorMessage). */
[[nodiscard]] String FailureMessage(const Path& target);
inline constexpr const char* failureTitle = "Resource Writing";

/** The file names a target stands for: the parts of a "*a.wav*b.wav" name, else the one name. */
[[nodiscard]] std::vector<String> ComponentNames(const String& fileName);

/** Whether a name can be joined to a folder and stays inside it: not "", "." or "..", no separator. */
[[nodiscard]] bool IsPlainFileName(const String& name);

/** Writes the files at targets all completely or not at all: write gets one path per target to
    write to instead (a temporary file beside each target on the device's file system, the target
    itself elsewhere); when it succeeds the temporaries replace the targets, when it fails they are
    deleted (elsewhere the partly written targets are). Existing targets stay as they were on
    failure wherever temporaries can be used. */
[[nodiscard]] bool WriteFilesCompletely(const std::vector<Path>& targets,
                                        const std::function<bool(const std::vector<Path>& paths)>& write);

/** WriteFilesCompletely for one file written through an output stream: true only when write
    succeeded and every byte reached the file. */
[[nodiscard]] bool WriteFileCompletely(const Path& target, const std::function<bool(OutputStream& out)>& write);

} // namespace sample_collection
} // namespace qel
