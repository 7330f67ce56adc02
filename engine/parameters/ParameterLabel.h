#pragma once

#include "foundation/String.h"

#include <atomic>
#include <memory>
#include <vector>

namespace qel
{

/** A parameter's display name, which may be replaced (ParameterRegistry::SetLabel) while other
    threads read it without a lock.

    Each text set is kept in its own String object that is never assigned again, and the current
    one is published by an atomic pointer; every text ever set stays alive until the label is
    destroyed, so a reader holding a reference never sees a freed buffer. Display names change
    rarely (a script widget's label), so the kept texts stay few.

    Thread safety: Get from any thread, audio thread included (no allocation). Set from one thread
    at a time (the registry serialises it), may allocate.
*/
class ParameterLabel
{
public:
    explicit ParameterLabel(const String& text);

    /** A new label holding the other's current text. */
    ParameterLabel(const ParameterLabel& other);

    /** Replaces the text with the other's current text. */
    ParameterLabel& operator=(const ParameterLabel& other);

    ~ParameterLabel() = default;

    [[nodiscard]] const String& Get() const noexcept { return *current.load(std::memory_order_acquire); }

    /** Publishes a new text; nothing happens when it equals the current one. */
    void Set(const String& text);

private:
    std::vector<std::unique_ptr<const String>> texts; // every text set, the current one last
    std::atomic<const String*> current { nullptr };
};

} // namespace qel
