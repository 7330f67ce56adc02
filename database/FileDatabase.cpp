/*
 * Keeps an index of sound files in SQLite: it prepares the database, then walks folders and stores
 * a row for each file whose type it can tell. Setup runs from the constructor and leaves a
 * prepared insert command that AddFile reuses for each file. IndexVolume opens a transaction
 * around each IndexFolder call, which descends through IndexFolderBelow to AddFile. An interrupt
 * request ends the walk with IndexingCancelled, and the open transaction then rolls back. The
 * schema flag and the sample classifier are shared by all databases of the process.
 */
#include "database/FileDatabase.h"

#include "vfs/StoredPathRule.h"
#include "vfs/Volume.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>

namespace qel
{
namespace
{

bool fileDatabaseSchemaRun = false; // some database of this process ran the script
std::mutex fileDatabaseClassifierMutex;
FileDatabase::SampleClassifier fileDatabaseClassifier;

constexpr const char* fileDatabaseInsert = "insert or ignore into qsb_file (name, description, type, filepath, volume) "
                                           "values(:name, :description, :type, :filepath, :volume)";
// Marks the full-text table's statement in the schema script. The search is case-sensitive, so the
// script must keep this lower-case spelling.
constexpr const char* fileDatabaseFullTextTable = "virtual table ";
// Deeper trees are not walked: a tree that deep is a link loop on some device.
constexpr int fileDatabaseMaximumDepth = 64;

// Changes ASCII letters only, independent of the locale, so the bytes of multi-byte characters
// pass through untouched.
std::string FileDatabaseLower(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

FileDatabase::FileDatabase(const std::string& path) : Database(path)
{
    Setup();
}

FileDatabase::~FileDatabase()
{
    // The prepared command uses the base class's connection, so it must go before ~Database closes
    // that.
    insertCommand.reset();
}

std::string FileDatabase::GetDefaultPath()
{
    const auto folder = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile(productIdentifier);
    // SQLite creates a missing database file but not its folder.
    folder.createDirectory();
    return folder.getChildFile(juce::String(productIdentifier) + ".db").getFullPathName().toStdString();
}

void FileDatabase::SetSampleClassifier(SampleClassifier classifier)
{
    const std::lock_guard lock(fileDatabaseClassifierMutex);
    fileDatabaseClassifier = std::move(classifier);
}

std::string FileDatabase::GetFileType(const std::string& extension)
{
    static const std::map<std::string, std::string> types {
        { ".qelp", "Instrument" }, { ".qelwp", "Instrument" }, { ".txp", "Instrument" }, { ".nki", "Instrument" },
        { ".exs", "Instrument" }, { ".rex", "Loop" }, { ".rx2", "Loop" }, { ".caf", "Loop" }, { ".snd", "Sound" },
        { ".au", "Sound" }, { ".flac", "Sound" }, { ".sd2", "Sound" }, { ".sf", "Sound" }, { ".mid", "MIDI" },
        { ".kvkit", "Kavrel Kit" }, { ".kvpk", "Kavrel Pattern+Kit" }, { ".kvbank", "Kavrel Bank" },
        { ".kvp", "Kavrel Pattern" }, { ".qelm", "Morvane Multi" }, { ".txm", "Tridex Multi" },
        { ".qelws", "QEL Stagehost Multi" }, { ".tvpro", "TavrinPro Multi" },
    };
    // Keys are lower case with their dot: ".NKI" is looked up as ".nki" and gives "Instrument". An
    // unknown extension gives an empty string, which makes AddFile skip the file.
    const auto found = types.find(FileDatabaseLower(extension));
    return found != types.end() ? found->second : std::string();
}

//==================================================================================================
// Set-up

void FileDatabase::Setup()
{
    Open(GetPath()); // installs the hooks
    auto& db = Connection();
    std::int64_t fullTextTables = 0, version = 0;
    bool readable = true;
    try
    {
        fullTextTables = db.queryint("select count(*) from sqlite_master where type='table' and name='qsb_search'");
        version = db.queryint("select max(version) from qsb_version limit 1");
    }
    catch (const sqlite3x::database_error&)
    {
        // A new, empty file also ends here, because its version table does not exist yet.
        readable = false;
    }

    if (readable && version == 3)
    {
        // An up-to-date database needs the script only once per process; the flag spares later
        // openings the work.
        if (!fileDatabaseSchemaRun)
            RunSchema(fullTextTables != 0);
    }
    else if (readable && version == 2)
    {
        // Rebuild the full-text table from the rows; a failure leaves the database as it was.
        const auto statements = SchemaStatements();
        const auto table = std::find_if(statements.begin(), statements.end(),
                                        [](const std::string& s) { return s.find(fileDatabaseFullTextTable) != std::string::npos; });
        const std::vector<std::string> upgrade {
            "drop table if exists qsb_search", *table,
            "insert into qsb_search (file_id, name, type, description, rating, tags, filepath, volume) select file_id, "
            "name, type, description, rating, tags, filepath, volume from qsb_search_string",
            // Recorded here too: the script may not run again in this process.
            "insert or ignore into qsb_version (version) values(3)"
        };
        // Dropping, recreating, refilling and recording the version succeed or fail together, so
        // version 3 is not recorded without a refilled table.
        sqlite3x::sqlite3_txn transaction(db);
        for (const auto& statement : upgrade)
        {
            try
            {
                db.execute(statement);
            }
            catch (const sqlite3x::database_error& error)
            {
                std::cerr << "Failed: " << statement << "\n" << error.what() << "\n";
                throw sqlite3x::database_error::WithMessage(error.what());
            }
        }
        transaction.commit();
        if (!fileDatabaseSchemaRun)
            RunSchema(true);
    }
    else
    {
        // Another version, or not a database we can read: kept aside, never deleted.
        Close();
        const juce::File file { juce::String(GetPath()) };
        // An empty file holds nothing to keep and is simply filled by the schema. Otherwise "x.db"
        // becomes "x.db.old", replacing an earlier copy of that name.
        if (file.existsAsFile() && file.getSize() > 0)
        {
            const auto aside = file.getSiblingFile(file.getFileName() + ".old");
            aside.deleteFile();
            file.moveFileTo(aside);
        }
        Open(GetPath());
        RunSchema(false);
    }

    insertCommand.reset();
    insertCommand = std::make_unique<sqlite3x::sqlite3_command>(Connection());
    try
    {
        insertCommand->prepare(fileDatabaseInsert);
    }
    catch (const sqlite3x::database_error& error)
    {
        // Opening goes on without a usable insert command; AddFile checks for that and throws.
        std::cerr << error.what() << "\n";
    }
}

void FileDatabase::RunSchema(bool fullTextTableExists)
{
    auto& db = Connection();
    sqlite3x::sqlite3_txn transaction(db);
    // The script also runs on databases that already have their tables, so its other statements
    // must tolerate existing objects.
    for (const auto& statement : SchemaStatements())
    {
        if (fullTextTableExists && statement.find(fileDatabaseFullTextTable) != std::string::npos)
            continue;
        try
        {
            db.execute(statement);
        }
        catch (const sqlite3x::database_error& error)
        {
            std::cerr << "Failed: " << statement << "\n" << error.what() << "\n" << error.what() << "\n";
            return; // the transaction rolls back
        }
    }
    transaction.commit();
    // Set only after the commit, so after a failure the next database opened tries the script
    // again.
    fileDatabaseSchemaRun = true;
}

//==================================================================================================
// Indexing

void FileDatabase::AddFile(const Path& path)
{
    try
    {
        auto* volume = path.GetVolume();
        if (volume == nullptr)
            return;
        const auto extension = FileDatabaseLower(path.GetExtension().ToStdString());
        std::string type;
        // These extensions do not tell a loop from a single sound, so the classifier decides: true
        // is a loop, false a sound, and no value means undecided. An undecided file counts as an
        // instrument inside a volume other than the native root; on the native root its type stays
        // empty and it is left out.
        if (extension.empty() || extension == ".wav" || extension == ".aif" || extension == ".aiff")
        {
            SampleClassifier classifier;
            {
                // The function is copied under the lock and called after its release, so a slow
                // classifier does not block SetSampleClassifier.
                const std::lock_guard lock(fileDatabaseClassifierMutex);
                classifier = fileDatabaseClassifier;
            }
            const auto loop = classifier ? classifier(path) : std::nullopt;
            if (loop.has_value())
                type = *loop ? "Loop" : "Sound";
            else if (volume->GetKind() != Volume::Kind::NativeRoot)
                type = "Instrument";
        }
        else
            type = GetFileType(extension);
        if (type.empty())
            return;
        if (insertCommand == nullptr || !insertCommand->is_prepared())
            throw sqlite3x::database_error("the file database has no insert command");

        insertCommand->bind(":name", path.GetFileName().ToStdString());
        insertCommand->bind(":description", std::string());
        insertCommand->bind(":type", type);
        insertCommand->bind(":filepath", path.GetString().ToStdString());
        insertCommand->bind(":volume", volume->GetKind() != Volume::Kind::NativeRoot ? volume->GetName().ToStdString() : std::string());
        // With "insert or ignore", a row that breaks a uniqueness constraint is skipped and the
        // stored one keeps its values.
        insertCommand->execute();
    }
    catch (const std::exception& error)
    {
        std::cerr << error.what() << "\n";
        // An interrupted statement arrives as an ordinary database error, so the flag tells
        // cancellation from a real failure.
        if (IsInterruptRequested())
            throw IndexingCancelled();
        throw std::exception();
    }
}

void FileDatabase::IndexFolder(const Path& path, double progressStart, double progressSpan)
{
    std::vector<std::string> chain;
    IndexFolderBelow(path, progressStart, progressSpan, 0, chain);
}

void FileDatabase::IndexFolderBelow(const Path& path, double start, double span, int depth, std::vector<std::string>& chain)
{
    if (IsInterruptRequested())
        throw IndexingCancelled();
    if (!path.GetInfo().isDirectory)
    {
        // The leading dot is tested for files only; folders with such names are still walked.
        if (!path.GetFileName().StartsWith("."))
            AddFile(path);
        return;
    }
    // A device folder reached again through a link is not walked twice in one chain.
    std::string identity = path.GetString().ToStdString();
    // Device and inode stay the same whichever link led here; without them the path text has to
    // serve.
    if (const auto id = StoredPathRule::GetIdentity(path))
        identity = std::to_string(id->device) + ":" + std::to_string(id->inode);
    // The chain holds only the folders between the start and this one, so a folder reached from
    // two separate branches is walked in both.
    if (depth > fileDatabaseMaximumDepth || std::find(chain.begin(), chain.end(), identity) != chain.end())
        return;
    chain.push_back(identity);

    std::vector<Path> children;
    path.GetChildren(children);
    const auto n = static_cast<double>(children.size());
    for (std::size_t i = 0; i < children.size(); ++i)
    {
        // Each child gets an equal share of its parent's span. With start 0, span 1 and four
        // children, the third starts at 0.5 with a span of 0.25; if it has five children, they
        // advance by 0.05 each. An empty folder skips the loop, so n is not zero here.
        const double at = start + static_cast<double>(i) * span / n;
        indexingProgress.Emit(at);
        IndexFolderBelow(children[i], at, span / n, depth + 1, chain);
    }
    chain.pop_back();
}

void FileDatabase::IndexVolume(Volume& volume)
{
    const Path root = volume.GetRootPath();
    bool any = false;
    for (const char* key : { "Instruments", "Loops" })
    {
        const auto folder = volume.GetMetadata("Sounds", key, "");
        if (folder.IsEmpty())
            continue;
        any = true;
        // One transaction per folder: if the second fails, the first stays indexed.
        sqlite3x::sqlite3_txn transaction(Connection());
        IndexFolder(root / Path(folder), 0.0, 1.0);
        transaction.commit();
    }
    // Without either metadata entry the whole volume is walked from its root.
    if (!any)
    {
        sqlite3x::sqlite3_txn transaction(Connection());
        IndexFolder(root, 0.0, 1.0);
        transaction.commit();
    }
    // Comes last, so a cancelled or failed walk does not record the volume.
    UpdateVolume(volume);
}

void FileDatabase::UpdateVolume(Volume& volume)
{
    Connection().execute("insert or replace into qsb_volume (name, byteSize) values(?, ?)",
                         { volume.GetName().ToStdString(), static_cast<std::int64_t>(volume.GetFileSize()) });
}

} // namespace qel
