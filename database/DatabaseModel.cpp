/*
 * Builds and runs the SQL for one row from a list of pointers to its fields. The key is first in
 * that list and decides what Save does: null means insert, otherwise update. The Build methods
 * only produce text and values in matching order; Run and Load execute them and pass database
 * errors through ModelReport.
 */
#include "database/DatabaseModel.h"

#include <iostream>

namespace qel
{
namespace
{

std::string ModelJoinNames(const std::vector<DatabaseField*>& fields, const char* suffix)
{
    std::string text;
    for (const auto* field : fields)
        text += (text.empty() ? "" : ", ") + field->GetName() + suffix;
    return text;
}

// Since this does not return, Load needs no return value after its catch block.
[[noreturn]] void ModelReport(const std::string& sql, const sqlite3x::database_error& error)
{
    std::cerr << "Failed: " << sql << "\n" << error.what() << "\n";
    throw sqlite3x::database_error::WithMessage(error.what());
}

} // namespace

DatabaseModel::DatabaseModel(Database& db, std::string tableName) : database(db), table(std::move(tableName))
{
    fields.push_back(&key);
}

SqlStatement DatabaseModel::BuildInsert() const
{
    SqlStatement statement;
    std::string marks;
    // Every field is written, dirty or not. The null key is bound as NULL, which lets SQLite
    // choose the id.
    for (const auto* field : fields)
    {
        marks += marks.empty() ? "?" : ", ?";
        statement.parameters.push_back(field->ToValue());
    }
    statement.sql = "INSERT INTO " + table + "(" + ModelJoinNames(fields, "") + ") VALUES (" + marks + ")";
    return statement;
}

SqlStatement DatabaseModel::BuildUpdate() const
{
    SqlStatement statement;
    std::string set;
    for (const auto* field : fields)
    {
        if (field->IsPrimaryKey() || !field->IsDirty())
            continue;
        set += (set.empty() ? "" : ", ") + field->GetName() + " = ?";
        statement.parameters.push_back(field->ToValue());
    }
    // With nothing dirty, "SET" would have no assignments and the statement would not parse, so a
    // harmless one takes its place.
    if (set.empty())
        return { "SELECT 1", {} };
    statement.sql = "UPDATE " + table + " SET " + set + " WHERE id = ?";
    // The id belongs to the last "?", so it must be added after the values of the SET list.
    statement.parameters.emplace_back(key.Value());
    return statement;
}

SqlStatement DatabaseModel::BuildSelect(const DatabaseQuery& query) const
{
    // "WHERE" is written unconditionally, so the query must supply a condition.
    return { "SELECT " + ModelJoinNames(fields, "") + " FROM " + table + " WHERE " + query.WhereText(), query.Parameters() };
}

SqlStatement DatabaseModel::BuildDelete() const
{
    return { "DELETE FROM " + table + " WHERE id = ?", { key.Value() } };
}

void DatabaseModel::Run(const SqlStatement& statement)
{
    try
    {
        database.Connection().execute(statement.sql, statement.parameters);
    }
    catch (const sqlite3x::database_error& error)
    {
        ModelReport(statement.sql, error);
    }
}

void DatabaseModel::Save()
{
    if (key.IsNull())
    {
        const auto statement = BuildInsert();
        sqlite3x::sqlite3_txn transaction(database.Connection());
        Run(statement);
        // Must follow the insert directly, before another insert on this connection changes the
        // last row id.
        key.Set(database.Connection().lastrowid());
        transaction.commit();
    }
    else
        Run(BuildUpdate());
    // Reached only if the statement succeeded; after a failure the fields stay dirty and a later
    // Save writes them again.
    for (auto* field : fields)
        field->SetDirty(false);
}

void DatabaseModel::Remove()
{
    Run(BuildDelete());
    // With a null key, a later Save stores the same values as a new row.
    key.SetNull();
}

bool DatabaseModel::Load(const DatabaseQuery& query)
{
    const auto statement = BuildSelect(query);
    try
    {
        sqlite3x::sqlite3_command command(database.Connection(), statement.sql);
        command.bind_all(statement.parameters);
        auto cursor = command.cursor();
        if (!cursor.step())
        {
            // The other fields keep their previous values.
            key.SetNull();
            return false;
        }
        for (auto* field : fields)
            field->Load(cursor);
        return true;
    }
    catch (const sqlite3x::database_error& error)
    {
        ModelReport(statement.sql, error);
    }
}

FileModel::FileModel(Database& db) : DatabaseModel(db, "qsb_file")
{
    AddField(name);
    AddField(description);
    AddField(rating);
    AddField(filepath);
}

void FileModel::SetFavorite(bool favorite)
{
    // Save also writes other fields that are dirty, and inserts the row if it was not stored yet.
    rating.Set(favorite ? 5 : 0);
    Save();
}

} // namespace qel
