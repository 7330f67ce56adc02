#pragma once

#include "foundation/String.h"

namespace qel
{

/** An error report that travels up the element tree to the engine.

    The reporting element creates it with an empty path; each element on the way up puts its
    instance name in front of the path, and the engine announces the record to its listeners.
    Only the path changes after construction.

    Titles in use: "Sample Not Found", "Resource Writing", "File Format", "Loading", "Script".
*/
class Error
{
public:
    /** Note the argument order: path, message, title. */
    Error(String path, String message, String title) noexcept
        : path(std::move(path)), title(std::move(title)), message(std::move(message))
    {
    }

    virtual ~Error() = default;

    Error(const Error&) = default;
    Error& operator=(const Error&) = default;

    [[nodiscard]] const String& GetPath() const noexcept { return path; }
    [[nodiscard]] const String& GetTitle() const noexcept { return title; }
    [[nodiscard]] const String& GetMessage() const noexcept { return message; }

    void SetPath(const String& newPath) noexcept { path = newPath; }

private:
    String path;
    String title;
    String message;
};

} // namespace qel
