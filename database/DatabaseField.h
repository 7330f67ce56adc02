#pragma once

#include "database/Sqlite3.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qel
{

class DbNullCastException : public std::runtime_error
{
public:
    DbNullCastException() : std::runtime_error("Trying to cast null field to value.") {}
};

class DbValidationException : public std::runtime_error
{
public:
    explicit DbValidationException(const std::string& text) : std::runtime_error("Validation exception: " + text) {}
};

class DbStringTooLongException : public DbValidationException
{
public:
    DbStringTooLongException() : DbValidationException("String too long to fit in DB field.") {}
};

/** One typed column of a table model's row; knows whether it is NULL and whether it changed since
    the last load or save. A field built with a value is not null and dirty. One thread. */
class DatabaseField
{
public:
    explicit DatabaseField(std::string columnName, bool startsNull = false)
        : name(std::move(columnName)), null(startsNull) {}
    virtual ~DatabaseField() = default;

    [[nodiscard]] const std::string& GetName() const noexcept { return name; }
    [[nodiscard]] bool IsNull() const noexcept { return null; }
    [[nodiscard]] bool IsDirty() const noexcept { return dirty; }
    void SetDirty(bool isDirty) noexcept { dirty = isDirty; }
    void SetNull() noexcept;

    /** The value to bind: NULL, an integer or a text. */
    [[nodiscard]] virtual sqlite3x::sql_value ToValue() const = 0;
    /** Throws DbNullCastException when null. */
    [[nodiscard]] virtual std::string ToString() const = 0;
    [[nodiscard]] virtual bool IsPrimaryKey() const { return false; }

    /** Reads the column of this field's name from the cursor's row; throws when there is none. */
    void Load(const sqlite3x::sqlite3_cursor& cursor);

protected:
    virtual void LoadValue(const sqlite3x::sqlite3_cursor& cursor, int column) = 0;
    void Changed(bool valueChanged) noexcept;

private:
    [[nodiscard]] int FindField(const sqlite3x::sqlite3_cursor& cursor) const;

    std::string name;
    bool null;
    bool dirty = true;
};

/** A 64-bit integer column. */
class IntField : public DatabaseField
{
public:
    IntField(std::string name, std::int64_t initial) : DatabaseField(std::move(name)), value(initial) {}

    [[nodiscard]] std::int64_t Value() const;
    virtual void Set(std::int64_t newValue);
    [[nodiscard]] sqlite3x::sql_value ToValue() const override;
    [[nodiscard]] std::string ToString() const override;

protected:
    IntField(std::string name, std::int64_t initial, bool startsNull)
        : DatabaseField(std::move(name), startsNull), value(initial) {}
    void LoadValue(const sqlite3x::sqlite3_cursor& cursor, int column) override;

private:
    std::int64_t value;
};

/** The row id, column "id"; null until the row is stored. */
class PrimaryKeyField final : public IntField
{
public:
    PrimaryKeyField() : IntField("id", 0, true) {}
    [[nodiscard]] bool IsPrimaryKey() const override { return true; }
};

/** A text column without a length limit. */
class TextField : public DatabaseField
{
public:
    TextField(std::string name, std::string initial) : DatabaseField(std::move(name)), value(std::move(initial)) {}

    void Set(const std::string& newValue);
    [[nodiscard]] sqlite3x::sql_value ToValue() const override;
    [[nodiscard]] std::string ToString() const override;

protected:
    void LoadValue(const sqlite3x::sqlite3_cursor& cursor, int column) override;
    std::string value;
};

/** A text column of at most maximum bytes; longer values throw DbStringTooLongException. */
class StringField final : public TextField
{
public:
    StringField(std::string name, std::string initial, int maximum);
    void SetChecked(const std::string& newValue);

protected:
    void LoadValue(const sqlite3x::sqlite3_cursor& cursor, int column) override;

private:
    int maximum;
};

} // namespace qel
