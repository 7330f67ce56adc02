#pragma once

#include "foundation/LockFreeIndexStack.h"

#include <cstddef>
#include <cstdint>

namespace qel
{

/** A lock-free stack of the free records of one array (the streaming engine's block and request
    records): last in, first out, for any number of threads, through the records' indices
    (LockFreeIndexStack: four bytes a record, where a node-based stack takes a 16-byte node an
    entry). Neither Push nor Pop allocates or waits.

    Thread safety: Push and Pop from any thread. A record is pushed only while it is not in the
    stack.
*/
template <typename Record>
class StreamingRecordStack
{
public:
    /** An empty stack for the capacity records of the array at records (fewer than 2^32 - 1).
        Allocates. */
    StreamingRecordStack(Record* records, std::size_t capacity) : base(records), indices(capacity) {}

    void Push(Record* record) noexcept { indices.Push(static_cast<std::uint32_t>(record - base)); }

    /** Takes the record pushed last; false when the stack is empty. */
    bool Pop(Record*& record) noexcept
    {
        const std::uint32_t index = indices.Pop();
        if (index == LockFreeIndexStack::none)
            return false;
        record = base + index;
        return true;
    }

private:
    Record* const base;
    LockFreeIndexStack indices;
};

} // namespace qel
