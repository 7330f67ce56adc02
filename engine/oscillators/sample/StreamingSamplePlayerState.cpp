/*
 * Gives a sample voice a streaming cursor that lives in arena memory and is replaced from note to
 * note. OpenCursor constructs the cursor in place together with its ring buffer, and CloseCursor
 * runs its destructor without freeing memory, since the arena owns the bytes. The inherited cursor
 * pointer is either null or owned by this one state, which BeginVoice, OpenCursor and the
 * destructor all keep to by closing first.
 */
#include "engine/oscillators/sample/StreamingSamplePlayerState.h"

#include "engine/element/BlockArena.h"
#include "engine/element/RenderContext.h"
#include "engine/sample/StreamedSample.h"
#include "engine/sample/StreamedSampleCursor.h"

#include <memory>
#include <new>

namespace qel
{

namespace
{
constexpr std::size_t cacheLineBytes = 64;
} // namespace

StreamingSamplePlayerState::StreamingSamplePlayerState(const SamplePlayerState& source) noexcept
    : SamplePlayerState(source)
{
    // A copied pointer would make two states destroy the same cursor.
    cursor = nullptr; // the cursor belongs to the state that opened it
}

StreamingSamplePlayerState::StreamingSamplePlayerState(const StreamingSamplePlayerState& other) noexcept
    : SamplePlayerState(other)
{
    cursor = nullptr; // the cursor belongs to the state that opened it
}

StreamingSamplePlayerState::~StreamingSamplePlayerState()
{
    CloseCursor();
}

ElementState* StreamingSamplePlayerState::CloneInto(BlockArena& arena) const
{
    return SamplePlayerState::CloneInto(arena);
}

void StreamingSamplePlayerState::BeginVoice(RenderContext& context) noexcept
{
    SamplePlayerState::BeginVoice(context);
    CloseCursor();
}

void StreamingSamplePlayerState::CloseCursor() noexcept
{
    if (cursor != nullptr)
        std::destroy_at(cursor);
    cursor = nullptr;
}

bool StreamingSamplePlayerState::OpenCursor(BlockArena& arena, const std::shared_ptr<StreamedSample>& sample,
                                            const PlaybackOptions& options, const StreamedSamplePreload* preload,
                                            bool waitForData) noexcept
{
    CloseCursor();
    if (sample == nullptr)
        return false;
    const std::size_t ringBytes = StreamedSampleCursor::GetRingBytes(*sample, preload);
    // On a cache line of its own start: a read then touches one line of the cursor.
    std::size_t cursorSpace = sizeof(StreamedSampleCursor) + cacheLineBytes - BlockArena::alignment;
    void* cursorMemory = arena.Allocate(cursorSpace);
    void* const ringMemory = arena.Allocate(ringBytes);
    // Tested before anything is constructed, so after a failure the cursor stays null.
    if (cursorMemory == nullptr || ringMemory == nullptr)
        return false;
    static_assert(alignof(StreamedSampleCursor) <= BlockArena::alignment);
    // The extra space requested above covers the largest shift to a cache line: with an arena
    // alignment of 16, for example, 64 - 16 = 48 bytes.
    cursorMemory = std::align(cacheLineBytes, sizeof(StreamedSampleCursor), cursorMemory, cursorSpace);
    cursor =
        new (cursorMemory) StreamedSampleCursor(ringMemory, ringBytes, sample, options, preload, true, waitForData);
    return true;
}

} // namespace qel
