#pragma once

namespace qel
{

/** The product's version ("1.0.0") and build number ("1") as the build sets them: the project's
    version and its build-number setting. Every place that shows or reports a version takes it
    from here. Constants; any thread. */
struct AppVersion
{
    [[nodiscard]] static const char* Version() noexcept;
    [[nodiscard]] static const char* BuildNumber() noexcept;
};

} // namespace qel
