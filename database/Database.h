#pragma once

#include "database/Sqlite3.h"
#include "foundation/SignalN.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace qel
{

/** One SQLite database file with SQLite's change and progress callbacks turned into signals.

    Thread safety: one thread at a time (the indexing thread or the browser's); the signals are
    emitted on that thread, inside the statement that caused them. RequestInterrupt may be called
    from any thread: the running statement then fails, and the transaction around it rolls back. */
class Database
{
public:
    struct UpdateParams
    {
        Database* database = nullptr;
        int operation = 0;                 // SQLITE_INSERT, SQLITE_DELETE or SQLITE_UPDATE
        const char* databaseName = nullptr;
        const char* tableName = nullptr;
        std::int64_t rowId = 0;
    };

    /** Opens (or creates) the file; the hooks are installed by Open. */
    explicit Database(const std::string& path);
    virtual ~Database();

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    /** (Re)opens the file and installs the hooks (progress every 100 virtual-machine steps). */
    void Open(const std::string& path);
    void Close();

    [[nodiscard]] sqlite3x::sqlite3_connection& Connection() noexcept { return connection; }
    [[nodiscard]] const std::string& GetPath() const noexcept { return path; }

    /** Makes statements fail until ClearInterrupt; any thread. */
    void RequestInterrupt() noexcept { interrupt.store(true); }
    void ClearInterrupt() noexcept { interrupt.store(false); }
    [[nodiscard]] bool IsInterruptRequested() const noexcept { return interrupt.load(); }

    SignalN<dummy_mutex, const UpdateParams&> updateSignal;
    SignalN<dummy_mutex, Database*> progressSignal;

private:
    static void UpdateHook(void* self, int operation, const char* databaseName, const char* tableName, std::int64_t rowId);
    static int ProgressHook(void* self);

    sqlite3x::sqlite3_connection connection;
    std::string path;
    std::atomic<bool> interrupt { false };
};

} // namespace qel
