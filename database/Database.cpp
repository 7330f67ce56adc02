/*
 * Opens the SQLite connection and routes its C callbacks, which receive the object as a void
 * pointer, to the static hooks that emit the signals.
 */
#include "database/Database.h"

#include <sqlite3.h>

namespace qel
{

Database::Database(const std::string& file) : connection(file), path(file) {}

Database::~Database()
{
    try
    {
        connection.close();
    }
    catch (...)
    {
    }
}

void Database::Open(const std::string& file)
{
    path = file;
    connection.open(file);
    // SQLite keeps the bare this pointer, so the object must outlive the open connection.
    sqlite3_update_hook(
        connection.handle(),
        [](void* self, int operation, const char* databaseName, const char* tableName, sqlite3_int64 rowId) {
            UpdateHook(self, operation, databaseName, tableName, rowId);
        },
        this);
    sqlite3_progress_handler(connection.handle(), 100, &Database::ProgressHook, this);
}

void Database::Close()
{
    connection.close();
}

void Database::UpdateHook(void* self, int operation, const char* databaseName, const char* tableName, std::int64_t rowId)
{
    auto* database = static_cast<Database*>(self);
    database->updateSignal.Emit(UpdateParams { database, operation, databaseName, tableName, rowId });
}

int Database::ProgressHook(void* self)
{
    auto* database = static_cast<Database*>(self);
    database->progressSignal.Emit(database);
    // A nonzero result makes SQLite abort the running statement; the flag stays set, so later
    // statements reaching this hook fail too.
    return database->interrupt.load() ? 1 : 0;
}

} // namespace qel
