/*
 * Moves column values between a cursor's row, typed members and bindable SQL values while tracking
 * null and dirty. Load finds the column by name, settles null, lets the subclass's LoadValue read
 * the value and then clears dirty. Setters store the value first and report through Changed, so a
 * model can later write just the fields that differ.
 */
#include "database/DatabaseField.h"

#include <cstring>

namespace qel
{

void DatabaseField::SetNull() noexcept
{
    if (null)
        return;
    null = true;
    dirty = true;
}

void DatabaseField::Changed(bool valueChanged) noexcept
{
    // Leaving null counts as a change even when the number is the same: after Set(5), a save and
    // SetNull, the member still holds 5, so Set(5) passes false here yet must be written.
    if (null)
    {
        null = false;
        dirty = true;
    }
    if (valueChanged)
        dirty = true;
}

int DatabaseField::FindField(const sqlite3x::sqlite3_cursor& cursor) const
{
    const int columns = cursor.colcount();
    for (int column = 0; column < columns; ++column)
        if (cursor.colname(column) == name)
            return column;
    throw sqlite3x::database_error("Field not found in DatabaseField::findField");
}

void DatabaseField::Load(const sqlite3x::sqlite3_cursor& cursor)
{
    const int column = FindField(cursor);
    if (cursor.isnull(column))
        null = true;
    else
    {
        null = false;
        LoadValue(cursor, column);
    }
    // Reached only when the value was read; if LoadValue throws, dirty keeps its earlier state.
    dirty = false;
}

std::int64_t IntField::Value() const
{
    if (IsNull())
        throw DbNullCastException();
    return value;
}

void IntField::Set(std::int64_t newValue)
{
    const bool changed = newValue != value;
    value = newValue;
    Changed(changed);
}

sqlite3x::sql_value IntField::ToValue() const
{
    if (IsNull())
        return nullptr;
    return value;
}

std::string IntField::ToString() const
{
    return std::to_string(Value());
}

void IntField::LoadValue(const sqlite3x::sqlite3_cursor& cursor, int column)
{
    value = cursor.getint(column);
}

void TextField::Set(const std::string& newValue)
{
    const bool changed = newValue != value;
    value = newValue;
    Changed(changed);
}

sqlite3x::sql_value TextField::ToValue() const
{
    if (IsNull())
        return nullptr;
    return value;
}

std::string TextField::ToString() const
{
    if (IsNull())
        throw DbNullCastException();
    return value;
}

void TextField::LoadValue(const sqlite3x::sqlite3_cursor& cursor, int column)
{
    const auto text = cursor.gettext(column);
    value = text.substr(0, std::strlen(text.c_str())); // cut at the first zero byte
}

StringField::StringField(std::string name, std::string initial, int limit)
    : TextField(std::move(name), std::move(initial)), maximum(limit)
{
    // The base class has taken over initial by now, so the check reads value. The size counts
    // bytes, not characters.
    if (value.size() > static_cast<std::size_t>(maximum))
        throw DbStringTooLongException();
}

void StringField::SetChecked(const std::string& newValue)
{
    if (newValue.size() > static_cast<std::size_t>(maximum))
        throw DbStringTooLongException();
    Set(newValue);
}

void StringField::LoadValue(const sqlite3x::sqlite3_cursor& cursor, int column)
{
    // The base class overwrites value before its length is known, so the old text is kept to be
    // put back if the new one is too long.
    const auto previous = value;
    TextField::LoadValue(cursor, column);
    if (value.size() > static_cast<std::size_t>(maximum))
    {
        value = previous;
        throw DbStringTooLongException();
    }
}

} // namespace qel
