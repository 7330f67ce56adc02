#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

/** A thin object layer over SQLite's C interface. Every failure throws database_error; nothing
    returns error codes. Every value that comes from outside (names, paths, search text) is bound
    as a parameter, never written into the statement's text.

    Thread safety: a connection and everything built on it is used from one thread at a time. */
namespace sqlite3x
{

class sqlite3_connection;

/** The one error of the database layer. */
class database_error : public std::exception
{
public:
    /** "sqlite3_connection[<name>]: " followed by the connection's last error. */
    explicit database_error(const sqlite3_connection& connection);
    /** printf-style; the text is cut to 2,047 characters ("..." at the end) when it does not fit
        (the limit grows to twice the format's length for formats longer than 1,024). */
    explicit database_error(const char* format, ...);
    /** The message as it is. */
    static database_error WithMessage(const std::string& message);

    const char* what() const noexcept override { return message.c_str(); }

private:
    database_error() = default;
    std::string message;
};

/** One value bound to a statement parameter: NULL, a 64-bit integer or a text. */
using sql_value = std::variant<std::nullptr_t, std::int64_t, std::string>;

class sqlite3_connection
{
public:
    sqlite3_connection() = default;
    /** Opens the file at once (created when missing). */
    explicit sqlite3_connection(const std::string& name);
    virtual ~sqlite3_connection();

    sqlite3_connection(const sqlite3_connection&) = delete;
    sqlite3_connection& operator=(const sqlite3_connection&) = delete;

    /** Closes any open handle first; throws "unable to open database %s" on failure. */
    virtual void open(const char* name);
    void open(const std::string& name) { open(name.c_str()); }
    void close();

    [[nodiscard]] ::sqlite3* handle() const noexcept { return db; }
    [[nodiscard]] std::string name() const { return fileName; }
    [[nodiscard]] std::string lasterror() const;
    [[nodiscard]] std::int64_t lastrowid() const;

    /** Runs the first statement of sql with the parameters bound in order. */
    void execute(const std::string& sql, const std::vector<sql_value>& parameters = {});
    /** Column 0 of the first row as a 64-bit integer (NULL reads as 0); throws "nothing to read"
        when there is no row. */
    std::int64_t queryint(const std::string& sql, const std::vector<sql_value>& parameters = {});

protected:
    /** Called after every successful open. */
    virtual void on_open() {}

private:
    void RequireOpen() const;

    ::sqlite3* db = nullptr;
    std::string fileName;
};

class sqlite3_cursor;

/** One prepared statement. Reset whenever its last cursor closes, so it can run again with new
    bindings. */
class sqlite3_command
{
public:
    explicit sqlite3_command(sqlite3_connection& connection);
    sqlite3_command(sqlite3_connection& connection, const std::string& sql);
    ~sqlite3_command();

    sqlite3_command(const sqlite3_command&) = delete;
    sqlite3_command& operator=(const sqlite3_command&) = delete;

    /** Compiles the first statement of the text; text after it is ignored. */
    void prepare(const std::string& sql);
    /** Parameters are numbered from 1. */
    void bind(int index, const sql_value& value);
    /** A named parameter (":name"); throws when the statement has none of that name. */
    void bind(const char* name, const sql_value& value);
    void bind_all(const std::vector<sql_value>& values);

    sqlite3_cursor cursor();
    void execute();
    std::int64_t queryint();
    [[nodiscard]] int colcount() const;
    [[nodiscard]] ::sqlite3_stmt* handle() const noexcept { return statement; }
    [[nodiscard]] bool is_prepared() const noexcept { return statement != nullptr; }

private:
    friend class sqlite3_cursor;
    sqlite3_connection& connection;
    ::sqlite3_stmt* statement = nullptr;
    int openCursors = 0;
    int columns = 0;
};

/** Rows of a command; closing the last cursor resets the command. */
class sqlite3_cursor
{
public:
    explicit sqlite3_cursor(sqlite3_command& command);
    ~sqlite3_cursor() { close(); }
    sqlite3_cursor(sqlite3_cursor&& other) noexcept : command(other.command) { other.command = nullptr; }

    sqlite3_cursor(const sqlite3_cursor&) = delete;
    sqlite3_cursor& operator=(const sqlite3_cursor&) = delete;
    sqlite3_cursor& operator=(sqlite3_cursor&&) = delete;

    void close();
    /** True on a row, false at the end. */
    bool step();
    [[nodiscard]] int colcount() const;
    [[nodiscard]] bool isnull(int index) const;
    [[nodiscard]] std::int64_t getint(int index) const;
    [[nodiscard]] std::string gettext(int index) const;
    [[nodiscard]] std::string colname(int index) const;

private:
    void Check(const char* what, int index) const;
    sqlite3_command* command;
};

/** A transaction scope: "begin" on construction, "rollback" on destruction unless committed. */
class sqlite3_txn
{
public:
    explicit sqlite3_txn(sqlite3_connection& connection, bool start = true);
    ~sqlite3_txn();

    sqlite3_txn(const sqlite3_txn&) = delete;
    sqlite3_txn& operator=(const sqlite3_txn&) = delete;

    void commit();

private:
    sqlite3_connection& connection;
    bool active = false;
};

} // namespace sqlite3x
