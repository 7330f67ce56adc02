/*
 * Wraps SQLite handles in objects whose lifetimes do the cleaning up, and turns SQLite's result
 * codes into exceptions. A connection prepares commands, a command lends its single statement to
 * cursors, and a cursor steps it and reads the columns; the one-call helpers on the connection go
 * through the same path. Cursors point at their command and commands refer to their connection, so
 * the owner has to outlive what was made from it while that is still in use.
 */
#include "database/Sqlite3.h"

#include <sqlite3.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sqlite3x
{

//==================================================================================================
// database_error

database_error::database_error(const sqlite3_connection& connection)
    : message("sqlite3_connection[" + connection.name() + "]: " + connection.lasterror())
{
}

// Unfit for text that is not a format: a "%" in it would be read as a conversion. Such text goes
// through WithMessage or a "%s" argument.
database_error::database_error(const char* format, ...)
{
    const std::size_t size = std::strlen(format) > 1024 ? 2 * std::strlen(format) : 2048;
    std::vector<char> buffer(size, '\0');
    va_list arguments;
    va_start(arguments, format);
    const int needed = std::vsnprintf(buffer.data(), size, format, arguments);
    va_end(arguments);
    // vsnprintf returns the full length without the terminator, so with a buffer of 2048 a text of
    // 2047 fits and one of 2048 is cut to 2044 characters plus the dots.
    if (needed >= 0 && static_cast<std::size_t>(needed) >= size)
    {
        // Cut to size - 1 characters, the last three being dots.
        message.assign(buffer.data(), size - 4);
        message += "...";
    }
    else
        message = buffer.data();
}

database_error database_error::WithMessage(const std::string& text)
{
    database_error error;
    error.message = text;
    return error;
}

//==================================================================================================
// sqlite3_connection

sqlite3_connection::sqlite3_connection(const std::string& name)
{
    // The base class's open: a derived class is not constructed yet.
    sqlite3_connection::open(name.c_str());
}

// Does not go through close(), which can throw; a destructor must not.
sqlite3_connection::~sqlite3_connection()
{
    if (db != nullptr)
        sqlite3_close_v2(db);
}

void sqlite3_connection::open(const char* name)
{
    if (db != nullptr)
        close();
    fileName = name != nullptr ? name : "";
    if (sqlite3_open(name != nullptr ? name : "", &db) != SQLITE_OK)
    {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
        // Clearing db keeps the destructor from closing it again.
        sqlite3_close(db);
        db = nullptr;
        throw database_error("unable to open database %s", name != nullptr ? name : "<null>");
    }
    try
    {
        // If the hook throws, the connection ends up closed, so callers never hold one that is
        // only half set up. An open made by this class's constructor reaches the empty base hook,
        // since overrides are not active yet.
        on_open();
    }
    catch (...)
    {
        sqlite3_close(db);
        db = nullptr;
        throw;
    }
}

void sqlite3_connection::close()
{
    if (db == nullptr)
        return;
    auto* former = db;
    db = nullptr;
    // The handle goes once its last statement is finalized, so a command still alive elsewhere
    // does not keep the connection open or leak it.
    if (sqlite3_close_v2(former) != SQLITE_OK)
        throw database_error(*this);
}

std::string sqlite3_connection::lasterror() const
{
    if (db == nullptr)
        return {};
    // SQLite owns this text and may overwrite it on the next call, hence the copy returned.
    const char* text = sqlite3_errmsg(db);
    return text != nullptr ? text : "";
}

void sqlite3_connection::RequireOpen() const
{
    if (db == nullptr)
        throw database_error("database is not open");
}

std::int64_t sqlite3_connection::lastrowid() const
{
    RequireOpen();
    return sqlite3_last_insert_rowid(db);
}

void sqlite3_connection::execute(const std::string& sql, const std::vector<sql_value>& parameters)
{
    RequireOpen();
    sqlite3_command command(*this, sql);
    command.bind_all(parameters);
    command.execute();
}

std::int64_t sqlite3_connection::queryint(const std::string& sql, const std::vector<sql_value>& parameters)
{
    RequireOpen();
    sqlite3_command command(*this, sql);
    command.bind_all(parameters);
    return command.queryint();
}

//==================================================================================================
// sqlite3_command

sqlite3_command::sqlite3_command(sqlite3_connection& owner) : connection(owner) {}

sqlite3_command::sqlite3_command(sqlite3_connection& owner, const std::string& sql) : connection(owner)
{
    prepare(sql);
}

sqlite3_command::~sqlite3_command()
{
    if (statement != nullptr)
        sqlite3_finalize(statement);
}

// Can be called again to replace the statement; the old one is finalized first, and its bindings
// go with it.
void sqlite3_command::prepare(const std::string& sql)
{
    if (statement != nullptr)
    {
        auto* former = statement;
        statement = nullptr;
        if (sqlite3_finalize(former) != SQLITE_OK)
            throw database_error(connection);
    }
    // Text with no statement in it, such as a lone comment, compiles to a null statement without
    // an error code; it is treated as a failure here.
    if (sqlite3_prepare_v2(connection.handle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK || statement == nullptr)
    {
        if (statement != nullptr)
            sqlite3_finalize(statement);
        statement = nullptr;
        const auto reason = connection.lasterror();
        throw database_error("sqlite3_command::prepare([%s]) failed. Reason=[%s]", sql.c_str(), reason.c_str());
    }
    columns = sqlite3_column_count(statement);
}

void sqlite3_command::bind(int index, const sql_value& value)
{
    if (statement == nullptr)
        throw database_error("sqlite3_command::bind(): statement has not been prepared");
    int result = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value))
        result = sqlite3_bind_null(statement, index);
    else if (const auto* number = std::get_if<std::int64_t>(&value))
        result = sqlite3_bind_int64(statement, index, *number);
    else
    {
        const auto& text = std::get<std::string>(value);
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the value may be destroyed before
        // the statement runs. SQLite refuses to bind while a statement is part-way through its
        // rows, so close its cursors first.
        result = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (result != SQLITE_OK)
        throw database_error(connection);
}

void sqlite3_command::bind(const char* name, const sql_value& value)
{
    // SQLite numbers parameters from 1, which leaves 0 to mean both an unknown name and an
    // unprepared statement.
    const int index = statement != nullptr ? sqlite3_bind_parameter_index(statement, name) : 0;
    if (index == 0)
        throw database_error("sqlite3_command::bind(): no parameter %s", name);
    bind(index, value);
}

// Too many values throw, while too few leave the remaining parameters as they were, NULL or a
// value from an earlier run.
void sqlite3_command::bind_all(const std::vector<sql_value>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        bind(static_cast<int>(i + 1), values[i]);
}

sqlite3_cursor sqlite3_command::cursor()
{
    return sqlite3_cursor(*this);
}

// Takes a single step, which completes a statement that returns no rows; a query stops at its
// first row. The cursor's destructor then resets the statement.
void sqlite3_command::execute()
{
    auto reader = cursor();
    reader.step();
}

std::int64_t sqlite3_command::queryint()
{
    auto reader = cursor();
    if (!reader.step())
        throw database_error("nothing to read");
    return reader.getint(0);
}

int sqlite3_command::colcount() const
{
    if (statement == nullptr)
        throw database_error("sqlite3_command::colcount(): statement has not been prepared");
    return columns;
}

//==================================================================================================
// sqlite3_cursor

sqlite3_cursor::sqlite3_cursor(sqlite3_command& owner) : command(&owner)
{
    // Cursors of one command share its statement, so stepping one moves them all; the count makes
    // sure that only the last to close resets it.
    ++command->openCursors;
}

void sqlite3_cursor::close()
{
    // Also the way out for a moved-from cursor, so a move does not lower the count twice.
    if (command == nullptr)
        return;
    if (--command->openCursors == 0 && command->statement != nullptr)
        sqlite3_reset(command->statement); // bound values stay bound
    command = nullptr;
}

bool sqlite3_cursor::step()
{
    if (command == nullptr)
        throw database_error("sqlite3_cursor::step(): reader is closed");
    if (command->statement == nullptr)
        throw database_error("sqlite3_command::step(): statement has not been prepared");
    const int result = sqlite3_step(command->statement);
    if (result == SQLITE_ROW)
        return true;
    // Stepping again after the end makes SQLite start the statement over, so callers should stop
    // at false.
    if (result == SQLITE_DONE)
        return false;
    throw database_error(command->connection);
}

int sqlite3_cursor::colcount() const
{
    if (command == nullptr)
        throw database_error("sqlite3_cursor::colcount(): reader is closed");
    return command->colcount();
}

// Guards the column readers, since SQLite leaves an out-of-range column undefined. With 3 columns,
// 0 to 2 pass.
void sqlite3_cursor::Check(const char* what, int index) const
{
    if (command == nullptr)
        throw database_error("sqlite3_cursor::%s(%d): reader is closed", what, index);
    if (index < 0 || index >= command->columns)
        throw database_error("sqlite3_cursor::%s(%d): index out of range", what, index);
}

bool sqlite3_cursor::isnull(int index) const
{
    Check("isnull", index);
    return sqlite3_column_type(command->statement, index) == SQLITE_NULL;
}

std::int64_t sqlite3_cursor::getint(int index) const
{
    Check("getint", index);
    return sqlite3_column_int64(command->statement, index);
}

std::string sqlite3_cursor::gettext(int index) const
{
    Check("string", index);
    // The text must be fetched before its size: fetching may convert the value to UTF-8, and the
    // byte count has to be that of the converted text. NULL comes back as empty text; isnull tells
    // the two apart.
    const auto* text = sqlite3_column_text(command->statement, index);
    const int bytes = sqlite3_column_bytes(command->statement, index);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes)) : std::string();
}

std::string sqlite3_cursor::colname(int index) const
{
    Check("string", index);
    const char* name = sqlite3_column_name(command->statement, index);
    return name != nullptr ? name : "";
}

//==================================================================================================
// sqlite3_txn

sqlite3_txn::sqlite3_txn(sqlite3_connection& owner, bool start) : connection(owner)
{
    if (start)
    {
        // SQLite does not nest "begin", so this throws if the connection is already inside a
        // transaction.
        connection.execute("begin");
        active = true;
    }
}

sqlite3_txn::~sqlite3_txn()
{
    if (!active)
        return;
    try
    {
        // May run while another exception is unwinding, where a second one would end the program,
        // so a failed rollback is swallowed.
        connection.execute("rollback");
    }
    catch (...)
    {
    }
    active = false;
}

void sqlite3_txn::commit()
{
    connection.execute("commit");
    // Reached only if the commit succeeded; after a failed one the destructor still rolls back.
    active = false;
}

} // namespace sqlite3x
