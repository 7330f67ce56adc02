/*
 * Checks the SQLite layer from the bottom up: connections, commands and cursors, then
 * transactions, then the text and values a DatabaseQuery produces, and last a FileModel that saves
 * and loads a row. The tests on a database each get a fresh temporary file with a small table t,
 * while the query tests need no database at all. Misuse is checked through the exact exception
 * text, which ErrorOf turns into a string to compare.
 */
#include "database/Database.h"
#include "database/DatabaseModel.h"
#include "database/DatabaseQuery.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>

namespace
{

// Returns a marker when nothing is thrown, so a missing error shows up as a readable mismatch.
// Exceptions not derived from std::exception pass through.
std::string ErrorOf(const std::function<void()>& run)
{
    try
    {
        run();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return "<no error>";
}

class SqliteTest : public ::testing::Test
{
protected:
    // Runs after the members below are initialised, so the database is already open here.
    SqliteTest() { db.Connection().execute("create table t (id integer primary key, v integer, s text)"); }
    // Must stay declared before db: db takes its path from it, and members are destroyed in
    // reverse order, so the connection closes before the temporary file is deleted.
    juce::TemporaryFile file { ".db" };
    qel::Database db { file.getFile().getFullPathName().toStdString() };
};

TEST_F(SqliteTest, ConnectionCommandsAndCursorsReportEveryMisuse)
{
    auto& connection = db.Connection();
    EXPECT_EQ(connection.queryint("select max(v) from t"), 0); // NULL reads as 0
    // An aggregate over an empty table still yields one row, holding NULL; a plain select yields
    // no row, and that is an error.
    EXPECT_EQ(ErrorOf([&] { connection.queryint("select v from t"); }), "nothing to read");
    connection.execute("insert into t (v) values (1); insert into t (v) values (2)");
    EXPECT_EQ(connection.queryint("select count(*) from t"), 1); // only the first statement runs
    EXPECT_EQ(connection.lastrowid(), 1);

    sqlite3x::sqlite3_command command(connection, "select v, s from t");
    auto cursor = command.cursor();
    ASSERT_TRUE(cursor.step());
    // The insert gave only v, so s is NULL.
    EXPECT_TRUE(cursor.isnull(1));
    EXPECT_EQ(cursor.colname(0), "v");
    // Two columns are selected, so 0 and 1 are valid and 2 is the first index outside.
    EXPECT_EQ(ErrorOf([&] { (void)cursor.getint(2); }), "sqlite3_cursor::getint(2): index out of range");
    cursor.close();
    EXPECT_EQ(ErrorOf([&] { cursor.step(); }), "sqlite3_cursor::step(): reader is closed");
    // The message calls the method string, not gettext; callers that compare texts depend on it.
    EXPECT_EQ(ErrorOf([&] { (void)cursor.gettext(0); }), "sqlite3_cursor::string(0): reader is closed");

    // Only the fixed start of the message is compared, because the reason after it is SQLite's own
    // wording.
    EXPECT_NE(ErrorOf([&] { sqlite3x::sqlite3_command bad(connection, "select nothing from nowhere"); })
                  .find("sqlite3_command::prepare([select nothing from nowhere]) failed. Reason=["),
              std::string::npos);
    const std::string longText(3000, 'x');
    const auto cut = ErrorOf([&] { throw sqlite3x::database_error("%s", longText.c_str()); });
    // The 3000 characters are cut to 2044 and three dots are added, 2047 in all.
    EXPECT_EQ(cut.size(), 2047u);
    EXPECT_EQ(cut.substr(2044), "...");

    connection.close();
    EXPECT_EQ(ErrorOf([&] { (void)connection.lastrowid(); }), "database is not open");
}

TEST_F(SqliteTest, TransactionsRollBackUnlessCommitted)
{
    auto& connection = db.Connection();
    EXPECT_EQ(ErrorOf([&] {
                  // The exception leaves the lambda without a commit, so the transaction's
                  // destructor rolls the insert back before the rows are counted.
                  sqlite3x::sqlite3_txn transaction(connection);
                  connection.execute("insert into t (v) values (?)", { std::int64_t { 5 } });
                  throw std::runtime_error("left");
              }),
              "left");
    EXPECT_EQ(connection.queryint("select count(*) from t"), 0);
    {
        sqlite3x::sqlite3_txn transaction(connection);
        connection.execute("insert into t (v) values (?)", { std::int64_t { 5 } });
        transaction.commit();
    }
    EXPECT_EQ(connection.queryint("select count(*) from t"), 1);
}

TEST(DatabaseQueryTest, WhereTextBindsEveryValue)
{
    // A single argument is a value: it becomes a question mark and a bound parameter. Passing
    // false as the second argument puts the text into the SQL as it stands, as for column names
    // below, so that form must not get outside text.
    qel::DatabaseQuery quoted("it's");
    EXPECT_EQ(quoted.WhereText(), "?");
    EXPECT_EQ(std::get<std::string>(quoted.Parameters().at(0)), "it's");

    const auto equals = qel::DatabaseQuery::Equals(qel::DatabaseQuery("filepath", false), qel::DatabaseQuery("/a/b's"));
    EXPECT_EQ(equals.WhereText(), "(filepath = ?)");
    EXPECT_EQ(std::get<std::string>(equals.Parameters().at(0)), "/a/b's");

    qel::DatabaseQuery search("rating = 5", false);
    search.AddColumnTerm("type", "Loop");
    search.AddColumnTerm("name", "kick");
    search.AddTerm("piano");
    // The final clause comes last in the text, after the extra clause, although it is set first.
    search.SetFinalClause(" limit 1");
    search.SetExtraClause("order by id");
    EXPECT_EQ(search.WhereText(), "rating = 5 and id in (SELECT file_id FROM qsb_search WHERE qsb_search match ?) order by id limit 1");
    // The plain term comes first in quotes, then the column terms with name before type, although
    // type was added first.
    EXPECT_EQ(search.MatchText(), "\"piano*\" name:kick* type:Loop* ");
    qel::DatabaseQuery hostile;
    hostile.AddTerm("a\" OR b");
    hostile.AddColumnTerm("type", "x OR-y:z*");
    // The double quote inside the term becomes a space, so it cannot end the quoted phrase. The
    // column term is split at its punctuation into x, OR, y and z, each with its own type: prefix,
    // which leaves OR a word and not an operator.
    EXPECT_EQ(hostile.MatchText(), "\"a  OR b*\" type:x* type:OR* type:y* type:z* ");
    EXPECT_EQ(qel::DatabaseQuery().WhereText(), "");
}

TEST_F(SqliteTest, FileModelStoresUpdatesOnlyChangedFieldsAndLoads)
{
    db.Connection().execute("create table qsb_file (id integer primary key autoincrement, name text, description text, "
                            "rating integer default 0, filepath text unique, type text default '', volume text default '')");
    int updates = 0;
    db.Open(db.GetPath());
    // Counts row changes: one for the insert by Save, a second for SetFavorite.
    db.updateSignal.Connect(this, [&](const qel::Database::UpdateParams&) { ++updates; });

    qel::FileModel model(db);
    model.name.SetChecked("O'Brien'); drop table qsb_file; --");
    model.filepath.Set("/x/O'Brien.qelp");
    const auto insert = model.BuildInsert();
    // The id is listed though the model has none yet; SQLite assigns it, and Save brings it back
    // as the key. The columns type and volume are absent and take their defaults.
    EXPECT_EQ(insert.sql, "INSERT INTO qsb_file(id, name, description, rating, filepath) VALUES (?, ?, ?, ?, ?)");
    model.Save();
    EXPECT_EQ(model.Key().Value(), 1);
    EXPECT_EQ(updates, 1);
    // With no changed field there is nothing to set, so a statement without effect stands in for
    // the update.
    EXPECT_EQ(model.BuildUpdate().sql, "SELECT 1");

    model.rating.Set(0); // unchanged: stays clean
    EXPECT_EQ(model.BuildUpdate().sql, "SELECT 1");
    // Writes to the database at once, without a call to Save.
    model.SetFavorite(true);
    EXPECT_EQ(updates, 2);

    qel::FileModel loaded(db);
    ASSERT_TRUE(loaded.Load(qel::DatabaseQuery::Equals(qel::DatabaseQuery("filepath", false), qel::DatabaseQuery("/x/O'Brien.qelp"))));
    EXPECT_TRUE(loaded.IsFavorite());
    EXPECT_EQ(loaded.name.ToString(), "O'Brien'); drop table qsb_file; --");
    EXPECT_FALSE(loaded.Load(qel::DatabaseQuery::Equals(qel::DatabaseQuery("filepath", false), qel::DatabaseQuery("/none"))));
    // A load that finds no row also clears the key of the row loaded before, so the delete below
    // has no row to name and throws.
    EXPECT_TRUE(loaded.Key().IsNull());
    EXPECT_THROW((void)loaded.BuildDelete(), qel::DbNullCastException);
    // The limit is inclusive: 1024 characters pass, 1025 throw.
    EXPECT_THROW(qel::StringField("name", std::string(1025, 'a'), 1024), qel::DbStringTooLongException);
    EXPECT_NO_THROW(qel::StringField("name", std::string(1024, 'a'), 1024));
    // An empty query is an error and does not mean the first row of the table.
    EXPECT_THROW(model.Load(qel::DatabaseQuery()), sqlite3x::database_error); // ends in " WHERE "
}

} // namespace
