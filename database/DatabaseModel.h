#pragma once

#include "database/Database.h"
#include "database/DatabaseField.h"
#include "database/DatabaseQuery.h"

#include <string>
#include <vector>

namespace qel
{

/** A statement's text with "?" for each value and the values in that order. */
struct SqlStatement
{
    std::string sql;
    std::vector<sqlite3x::sql_value> parameters;
};

/** One row of one table held as typed fields: stored by insert (a new row, id assigned by
    SQLite) or by an update of the changed fields only, loaded from the first row a query
    selects. Every value is bound, never written into the statement.

    SQL failures are written to the standard error stream ("Failed: ", the statement, the
    message) and thrown on as sqlite3x::database_error. One thread; the database must outlive the
    model. */
class DatabaseModel
{
public:
    DatabaseModel(Database& database, std::string table);
    virtual ~DatabaseModel() = default;

    DatabaseModel(const DatabaseModel&) = delete;
    DatabaseModel& operator=(const DatabaseModel&) = delete;

    [[nodiscard]] SqlStatement BuildInsert() const;
    /** "SELECT 1" when nothing changed. */
    [[nodiscard]] SqlStatement BuildUpdate() const;
    [[nodiscard]] SqlStatement BuildSelect(const DatabaseQuery& query) const;
    /** Throws DbNullCastException for a row that was never stored. */
    [[nodiscard]] SqlStatement BuildDelete() const;

    void Save();
    void Remove();
    /** True when a row was found; otherwise the key becomes null. */
    bool Load(const DatabaseQuery& query);

    [[nodiscard]] PrimaryKeyField& Key() noexcept { return key; }

protected:
    void AddField(DatabaseField& field) { fields.push_back(&field); }

private:
    void Run(const SqlStatement& statement);

    PrimaryKeyField key;
    Database& database;
    std::string table;
    std::vector<DatabaseField*> fields;
};

/** The row of one indexed file in "qsb_file"; its rating 5 marks a favourite. */
class FileModel final : public DatabaseModel
{
public:
    explicit FileModel(Database& database);

    [[nodiscard]] bool IsFavorite() const { return rating.Value() == 5; }
    void SetFavorite(bool favorite);

    StringField name { "name", "", 1024 };
    TextField description { "description", "" };
    IntField rating { "rating", 0 };
    TextField filepath { "filepath", "" };
};

} // namespace qel
