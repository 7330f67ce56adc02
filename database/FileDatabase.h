#pragma once

#include "database/Database.h"
#include "foundation/SignalN.h"
#include "vfs/Path.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel
{

class Volume;

/** Thrown out of an indexing walk when the database's interrupt was requested; the walk's
    transaction rolls back. */
class IndexingCancelled : public std::runtime_error
{
public:
    IndexingCancelled() : std::runtime_error("Indexing cancelled") {}
};

/** The sound browser's index of what the volumes hold: a row per file (name, description,
    rating, type, path, volume), the volumes with their sizes, tags, a schema version, and the
    FTS4 table "qsb_search" that triggers keep in step with the file rows.

    Set-up creates or upgrades the schema. A database that is neither of this version nor of the
    one before (or cannot be read) is moved aside to "<file>.old" (replacing an earlier one) and
    a new one is made: the user's ratings are never deleted by a failed upgrade.

    Indexing walks a volume's instrument and loop folders (or the whole volume), one transaction
    per folder tree, adding the files it can classify; files indexed before keep their rows (and
    their ratings and descriptions). Folder links that lead back into the walk are not followed.

    Thread safety: one thread at a time; run indexing off the message thread (FileDatabaseIndexer)
    and cancel it with RequestInterrupt from any thread. */
class FileDatabase : public Database
{
public:
    /** Decides what an audio file is: nothing when no sample reader opens it, true for a loop
        (slices, a meter, stretch data or transients in its properties), false for a sound. */
    using SampleClassifier = std::function<std::optional<bool>(const Path& path)>;

    /** Opens or creates the database and runs Setup. Throws sqlite3x::database_error when an
        upgrade fails (the old database is kept as it was). */
    explicit FileDatabase(const std::string& path);
    ~FileDatabase() override;

    /** The file inside the user's application-data folder ("<identifier>/<identifier>.db"). */
    [[nodiscard]] static std::string GetDefaultPath();
    /** Product identifier used by GetDefaultPath. */
    static constexpr const char* productIdentifier = "com.kestrova.zellzezud";

    /** Installed by the samples subsystem; without one, audio files have no reader. Any thread. */
    static void SetSampleClassifier(SampleClassifier classifier);

    void IndexVolume(Volume& volume);
    void IndexFolder(const Path& path, double progressStart, double progressSpan);
    /** Adds one file row (kept unchanged when the path is indexed already). */
    void AddFile(const Path& path);
    void UpdateVolume(Volume& volume);

    /** The type for an extension (".qelp" -> "Instrument"), empty when not listed. */
    [[nodiscard]] static std::string GetFileType(const std::string& extension);

    /** Progress from 0 to 1 of IndexFolder, on the indexing thread. */
    SignalN<dummy_mutex, double> indexingProgress;

    /** The schema script's statements, in order. */
    [[nodiscard]] static std::vector<std::string> SchemaStatements();

private:
    void Setup();
    void RunSchema(bool fullTextTableExists);
    void IndexFolderBelow(const Path& path, double progressStart, double progressSpan, int depth,
                          std::vector<std::string>& folderChain);

    std::unique_ptr<sqlite3x::sqlite3_command> insertCommand;
};

} // namespace qel
