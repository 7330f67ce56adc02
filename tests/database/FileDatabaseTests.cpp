/*
 * Builds folder trees and container files in a temporary folder, indexes them into an SQLite file
 * in that same folder and checks what searches over the index return. The fixture prepares the
 * volume registry and a sample classifier, which must be in place before indexing because it
 * decides between the types Loop and Sound. A test then writes its files, opens a FileDatabase on
 * the fixture's path, indexes, and reads qsb_file through DatabaseQuery conditions. Connections
 * opened on that path within one test share the file, so reopening it shows what was kept, rolled
 * back or upgraded.
 */
#include "database/DatabaseModel.h"
#include "database/FileDatabase.h"
#include "database/FileDatabaseIndexer.h"
#include "vfs/ContainerManifest.h"
#include "vfs/QelFS1Volume.h"
#include "vfs/QelFS1VolumeCreator.h"
#include "vfs/QelFS1Fixture.h"
#include "vfs/VfsTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using vfstest::PathOf;

// The classifier is set through a static function, so it belongs to the process and not to the
// fixture object; SetUp and TearDown have to stay a pair.
class FileDatabaseTest : public vfstest::RegistryTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, as the mounting and registering below need its registry.
        RegistryTest::SetUp();
        Registry().MountNativeRoot();
        Registry().RegisterVolumeCreator(std::make_unique<qel::QelFS1VolumeCreator>());
        // Audio files named "*loop*" are loops, other audio files sounds; no reader opens a file
        // without an extension.
        qel::FileDatabase::SetSampleClassifier([](const qel::Path& path) -> std::optional<bool> {
            // No answer differs from false here: false would class the file as a sound.
            if (path.GetExtension().IsEmpty())
                return std::nullopt;
            // The match is case-sensitive: "Drum loop.wav" gives true and is indexed as Loop,
            // while "Soft Piano.WAV" gives false.
            return path.GetFileName().ToStdString().find("loop") != std::string::npos;
        });
    }
    void TearDown() override
    {
        // Cleared before the base tears down, or the lambda would still be in force for later
        // tests in this process.
        qel::FileDatabase::SetSampleClassifier(nullptr);
        RegistryTest::TearDown();
    }

    // Puts the query's text after WHERE and binds its values in the order of their question marks,
    // so outside text does not become SQL. Sorting by name makes the result comparable with a
    // fixed list; capitals sort before small letters, so "Soft Piano.WAV" comes before "piano OR
    // organ.qelp".
    std::vector<std::string> Find(qel::FileDatabase& db, const qel::DatabaseQuery& query)
    {
        sqlite3x::sqlite3_command command(db.Connection(), "SELECT name FROM qsb_file WHERE " + query.WhereText() + " ORDER BY name");
        command.bind_all(query.Parameters());
        std::vector<std::string> names;
        auto cursor = command.cursor();
        while (cursor.step())
            names.push_back(cursor.gettext(0));
        return names;
    }

    // Adds the terms to one query, so a file has to match them together: "DROP" and "TABLE" find
    // the one name holding both words.
    std::vector<std::string> Search(qel::FileDatabase& db, const std::vector<std::string>& terms)
    {
        qel::DatabaseQuery query;
        for (const auto& term : terms)
            query.AddTerm(term);
        return Find(db, query);
    }

    // Gives the same path on each call within a test, which lets a second connection look at what
    // the first one wrote.
    std::string DbPath() const { return folder.Child("index.db").getFullPathName().toStdString(); }

    // As a member it outlives the databases that test bodies open as locals, so they are closed
    // before it is destroyed.
    vfstest::TempFolder folder;
};

TEST_F(FileDatabaseTest, IndexesAFolderTreeAndFindsNameWordsLiterally)
{
    folder.Write("tree/Grand Piano.qelp", "x");
    folder.Write("tree/sub/Drum loop.wav", "x");
    folder.Write("tree/sub/Soft Piano.WAV", "x");
    folder.Write("tree/sub/deeper/Song.MID", "x");
    folder.Write("tree/sub/notes.txt", "x");
    folder.Write("tree/.hidden.qelp", "x");
    folder.Write("tree/O'Brien's \"Best\".qelp", "x");
    folder.Write("tree/x'); DROP TABLE qsb_file; --.qelp", "x");
    folder.Write("tree/piano OR organ.qelp", "x");

    qel::FileDatabase db(DbPath());
    EXPECT_EQ(db.Connection().queryint("select max(version) from qsb_version"), 3);
    std::vector<double> progress;
    // Connected before indexing starts, otherwise the first report, expected to be exactly 0.0,
    // would be missed.
    db.indexingProgress.Connect(this, [&](double at) { progress.push_back(at); });
    db.IndexFolder(PathOf(folder.Child("tree")), 0.0, 1.0);

    EXPECT_EQ(db.Connection().queryint("select count(*) from qsb_file"), 7); // not the text file or the hidden one
    EXPECT_EQ(Search(db, { "piano" }), (std::vector<std::string> { "Grand Piano.qelp", "Soft Piano.WAV", "piano OR organ.qelp" }));
    EXPECT_EQ(Search(db, { "loop" }), std::vector<std::string> { "Drum loop.wav" });
    qel::DatabaseQuery loops;
    loops.AddColumnTerm("type", "Loop");
    EXPECT_EQ(Find(db, loops), std::vector<std::string> { "Drum loop.wav" });
    qel::DatabaseQuery midi;
    midi.AddColumnTerm("type", "MIDI");
    EXPECT_EQ(Find(db, midi), std::vector<std::string> { "Song.MID" });
    // Quotes, SQL text and FTS operators in outside text are words, found literally.
    EXPECT_EQ(Search(db, { "O'Brien's" }), std::vector<std::string> { "O'Brien's \"Best\".qelp" });
    EXPECT_EQ(Search(db, { "DROP", "TABLE" }), std::vector<std::string> { "x'); DROP TABLE qsb_file; --.qelp" });
    EXPECT_EQ(Search(db, { "OR" }), std::vector<std::string> { "piano OR organ.qelp" });
    // Compares the whole name with a bound value instead of searching for words, so the quote,
    // bracket and semicolons must have been stored unchanged.
    EXPECT_EQ(Find(db, qel::DatabaseQuery::Equals(qel::DatabaseQuery("name", false), qel::DatabaseQuery("x'); DROP TABLE qsb_file; --.qelp"))).size(), 1u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0);
    // The reports stay below the end of the range passed to IndexFolder, even the last one.
    EXPECT_LT(progress.back(), 1.0);
}

TEST_F(FileDatabaseTest, ReindexingChangesOnlyWhatChanged)
{
    folder.Write("tree/a.qelp", "x");
    folder.Write("tree/b.qelp", "x");
    qel::FileDatabase db(DbPath());
    db.IndexFolder(PathOf(folder.Child("tree")), 0, 1);

    // The favourite mark lives in the file's row. Indexing that deleted and inserted the row again
    // would lose it.
    qel::FileModel favourite(db);
    ASSERT_TRUE(favourite.Load(qel::DatabaseQuery::Equals(qel::DatabaseQuery("name", false), qel::DatabaseQuery("a.qelp"))));
    favourite.SetFavorite(true);

    folder.Write("tree/c.qelp", "x");
    std::vector<std::string> changes;
    // Connected after the first indexing and after SetFavorite, so that only the second run is
    // recorded. A rewritten row would add "23" (SQLITE_UPDATE) to the list, a removed one "9"
    // (SQLITE_DELETE).
    db.updateSignal.Connect(this, [&](const qel::Database::UpdateParams& change) {
        if (std::string(change.tableName) == "qsb_file")
            changes.push_back(std::to_string(change.operation));
    });
    db.IndexFolder(PathOf(folder.Child("tree")), 0, 1);
    EXPECT_EQ(changes, std::vector<std::string> { "18" }); // one insert (SQLITE_INSERT): the new file
    EXPECT_EQ(Search(db, { "c.qelp" }), std::vector<std::string> { "c.qelp" });
    // Loaded afresh, because the model's own fields would still say favourite even if the row had
    // lost it.
    ASSERT_TRUE(favourite.Load(qel::DatabaseQuery::Equals(qel::DatabaseQuery("name", false), qel::DatabaseQuery("a.qelp"))));
    EXPECT_TRUE(favourite.IsFavorite());
}

TEST_F(FileDatabaseTest, IndexesASoundbankContainerByItsManifestFolders)
{
    const auto container = PathOf(folder.Write("Bank's.qfs", fs1test::EmptyContainer()));
    {
        // This writing volume lives only in this block, so it is gone before the container is
        // mounted read-only below.
        qel::QelFS1Volume volume(container, 0);
        // ASSERT_NE returns from the lambda only, not from the test; it also requires the lambda
        // to return void.
        auto write = [&](const char* relative, const std::string& content) {
            auto stream = volume.CreateOutputStream(relative, 0);
            ASSERT_NE(stream, nullptr);
            stream->Write(content.data(), static_cast<int>(content.size()));
        };
        // The manifest names two folders, Programs for instruments and Loops for loops. Other is
        // left out on purpose.
        write(qel::ContainerManifest::fileName,
              qel::ContainerManifest::BuildFile("<Manifest><Sounds><Instruments>Programs</Instruments><Loops>Loops</Loops></Sounds></Manifest>"));
        volume.CreateDirectory("Programs/Keys", 1);
        volume.CreateDirectory("Loops", 0);
        volume.CreateDirectory("Other", 0);
        // The classifier has no answer for a name without an extension, yet the file is expected
        // as an Instrument, the kind its manifest folder stands for.
        write("Programs/Keys/Upright Piano", "program");
        write("Loops/funk loop.wav", "sample");
        // Lies in the loops folder but has no "loop" in its name, so the classifier's answer wins
        // and the type is Sound.
        write("Loops/Rhodes hit.aif", "sample");
        write("Other/Ignored Piano", "not in a manifest folder");
    }
    qel::String error;
    ASSERT_TRUE(container.Mount(qel::Volume::ReadOnlyAccess, error));
    auto* volume = Registry().FindVolume("Bank's.qfs");
    ASSERT_NE(volume, nullptr);

    qel::FileDatabase db(DbPath());
    db.IndexVolume(*volume);
    EXPECT_EQ(Search(db, { "piano" }), std::vector<std::string> { "Upright Piano" });
    EXPECT_EQ(Search(db, { "funk" }), std::vector<std::string> { "funk loop.wav" });
    qel::DatabaseQuery sounds;
    sounds.AddColumnTerm("type", "Sound");
    EXPECT_EQ(Find(db, sounds), std::vector<std::string> { "Rhodes hit.aif" });
    qel::DatabaseQuery instruments;
    instruments.AddColumnTerm("volume", "Bank's.qfs");
    instruments.AddColumnTerm("type", "Instrument");
    EXPECT_EQ(Find(db, instruments), std::vector<std::string> { "Upright Piano" });
    // The name is bound as a parameter, so its apostrophe needs no escaping.
    EXPECT_EQ(db.Connection().queryint("select byteSize from qsb_volume where name = ?", { std::string("Bank's.qfs") }),
              volume->GetFileSize());
}

TEST_F(FileDatabaseTest, AnUnknownDatabaseIsKeptAsideNotDeleted)
{
    {
        // Version 9 is not one the database knows. The block closes this connection before
        // FileDatabase opens the same path.
        sqlite3x::sqlite3_connection old(DbPath());
        old.execute("create table qsb_version (version integer)");
        old.execute("insert into qsb_version values (9)");
        old.execute("create table mine (x text)");
    }
    qel::FileDatabase db(DbPath());
    EXPECT_EQ(db.Connection().queryint("select max(version) from qsb_version"), 3);
    sqlite3x::sqlite3_connection aside(DbPath() + ".old");
    EXPECT_EQ(aside.queryint("select max(version) from qsb_version"), 9);
    // The extra table shows that the old file was kept with its contents, not just its version
    // row.
    EXPECT_EQ(aside.queryint("select count(*) from sqlite_master where name = 'mine'"), 1);
}

TEST_F(FileDatabaseTest, IndexerRunsOffTheCallingThreadAndCancels)
{
    for (int i = 0; i < 300; ++i)
        folder.Write(("tree/f" + std::to_string(i) + ".qelp").c_str(), "x");
    {
        // Opening the database once writes the schema, and the block closes it before the indexer
        // starts on the same path.
        const qel::FileDatabase schema(DbPath());
    }
    {
        // The constructor starts the run. Cancel only asks it to stop, so the outcome is read
        // after Wait.
        qel::FileDatabaseIndexer indexer(DbPath(), { PathOf(folder.Child("tree")) });
        indexer.Cancel();
        indexer.Wait();
        EXPECT_EQ(indexer.GetOutcome(), qel::FileDatabaseIndexer::Outcome::Cancelled);
    }
    EXPECT_EQ(qel::FileDatabase(DbPath()).Connection().queryint("select count(*) from qsb_file"), 0); // rolled back

    // A cancelled run leaves nothing in the way of a new one: this indexer starts from an empty
    // table and finds the 300 files.
    qel::FileDatabaseIndexer indexer(DbPath(), { PathOf(folder.Child("tree")) });
    indexer.Wait();
    EXPECT_EQ(indexer.GetOutcome(), qel::FileDatabaseIndexer::Outcome::Finished);
    EXPECT_EQ(indexer.GetProgress(), 1.0);
    EXPECT_EQ(qel::FileDatabase(DbPath()).Connection().queryint("select count(*) from qsb_file"), 300);
}

} // namespace

namespace
{

TEST_F(FileDatabaseTest, AVersionTwoDatabaseGetsItsSearchTableRebuilt)
{
    {
        sqlite3x::sqlite3_connection old(DbPath());
        for (auto statement : qel::FileDatabase::SchemaStatements())
        {
            // Turns the current schema into a version 2 database by swapping the version row. The
            // match is on literal text, so it has to follow the schema statement when the version
            // number changes.
            if (statement.find("values(3)") != std::string::npos)
                statement = "insert into qsb_version (version) values(2)";
            old.execute(statement);
        }
        old.execute("insert into qsb_file (name, filepath, type) values ('Old Piano.qelp', '/old/Old Piano.qelp', 'Instrument')");
        // With the search table emptied, a hit for "old" can only come from the rebuild on
        // opening.
        old.execute("delete from qsb_search");
    }
    {
        qel::FileDatabase db(DbPath());
        EXPECT_EQ(Search(db, { "old" }), std::vector<std::string> { "Old Piano.qelp" });
        // The upgrade adds its row beside the old one, which is why the version is read elsewhere
        // as max(version).
        EXPECT_EQ(db.Connection().queryint("select count(*) from qsb_version where version in (2, 3)"), 2);
    }
    // The second opening finds version 3 already there and must leave the rebuilt search table
    // usable.
    qel::FileDatabase again(DbPath());
    EXPECT_EQ(Search(again, { "old" }), std::vector<std::string> { "Old Piano.qelp" });
}

} // namespace
