#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <juce_core/juce_core.h>

namespace qel::ScriptUI
{

/** The item texts of a menu or multi-state button. The script thread edits; the message thread
    reads while building a view's items. Each edit builds a new immutable list and publishes it by
    swapping one pointer under a short lock (no list is copied or freed under it), so readers take
    a snapshot and never see half of an edit. Neither thread is the audio thread.

    Thread safety: one writer (script thread), any number of readers. */
class ItemList
{
public:
    using Items = std::vector<juce::String>;

    ItemList();
    explicit ItemList(Items initial);

    /** The current list; stays valid and unchanged for as long as the caller holds it. */
    [[nodiscard]] std::shared_ptr<const Items> Snapshot() const;
    [[nodiscard]] int Length() const;
    /** Item i (1-based); empty outside 1..length. */
    [[nodiscard]] juce::String GetText(int index) const;

    /** Replaces every item; an empty list changes nothing and answers false. */
    bool SetAll(Items items);
    /** Appends one item; answers the new length. */
    int Add(const juce::String& text);
    /** Replaces item i (1-based); false, and nothing changed, outside 1..length. */
    bool Set(int index, const juce::String& text);
    void Clear();

private:
    void Publish(std::shared_ptr<const Items> next);

    // Not std::atomic<std::shared_ptr>: the standard library we build with releases that lock
    // after a load with relaxed order, so a load is not ordered before the next store.
    mutable std::mutex lock;
    std::shared_ptr<const Items> items;
};

/** The value range a list of that length gives: 1..length, and 1..1 for an empty list, so that the
    range never ends below its start (the view shows no item for an empty list). */
struct ItemRange
{
    int min = 1;
    int max = 1;
};
[[nodiscard]] ItemRange RangeForLength(int length) noexcept;

} // namespace qel::ScriptUI
