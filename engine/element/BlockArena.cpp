/*
 * Supplies the slow paths of a bump allocator: growing its block list, moving between blocks,
 * rewinding and freeing. The inline Allocate serves what fits in the current block and otherwise
 * calls AllocateFromFollowingBlock, which walks the later blocks and then appends a new one. The
 * current index, next and end describe one block together, so a switch within the list goes
 * through MakeCurrent. FreeBlocks hands every listed block to operator delete whatever its origin,
 * so a reserve's blocks must come from the matching operator new.
 */
#include "engine/element/BlockArena.h"

#include "engine/element/ArenaBlockReserve.h"

#include <algorithm>
#include <new>
#include <utility>

namespace qel
{

// Blocks come straight from the global heap, whose alignment already meets the arena's.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= BlockArena::alignment);

BlockArena::BlockArena(std::size_t firstBlockSize) noexcept
{
    try
    {
        // Headroom only: if this throws, push_back grows the list later. An exception leaving a
        // noexcept constructor would end the process.
        blocks.reserve(16);
    }
    catch (...)
    {
    }
    AddBlock(firstBlockSize);
}

BlockArena::~BlockArena()
{
    FreeBlocks();
}

BlockArena::BlockArena(BlockArena&& other) noexcept
    : blocks(std::move(other.blocks)),
      currentBlock(std::exchange(other.currentBlock, 0)),
      next(std::exchange(other.next, nullptr)),
      end(std::exchange(other.end, nullptr)),
      reserve(std::exchange(other.reserve, nullptr))
{
    other.blocks.clear();
}

BlockArena& BlockArena::operator=(BlockArena&& other) noexcept
{
    if (this != &other)
    {
        // Must come before the list is overwritten, or the old blocks would leak.
        FreeBlocks();
        blocks = std::move(other.blocks);
        other.blocks.clear();
        currentBlock = std::exchange(other.currentBlock, 0);
        next = std::exchange(other.next, nullptr);
        end = std::exchange(other.end, nullptr);
        reserve = std::exchange(other.reserve, nullptr);
    }
    return *this;
}

bool BlockArena::AddBlock(std::size_t size) noexcept
{
    // A failed heap call must leave the arena usable as it was: no null block is recorded.
    auto* const start = static_cast<std::byte*>(::operator new(size, std::nothrow));
    return start != nullptr && AppendBlock(start, size);
}

// Takes ownership of start even on failure: when the list cannot grow, the block is freed here and
// the caller must not touch it again.
bool BlockArena::AppendBlock(std::byte* start, std::size_t size) noexcept
{
    try
    {
        blocks.push_back({ start, size });
    }
    catch (...)
    {
        ::operator delete(start);
        return false;
    }

    MakeCurrent(static_cast<std::uint32_t>(blocks.size() - 1), start);
    return true;
}

void* BlockArena::AllocateFromFollowingBlock(std::size_t roundedSize) noexcept
{
    // Blocks after the current one are kept from earlier busy passes; any of them may fit.
    while (currentBlock + std::size_t { 1 } < blocks.size())
    {
        MakeCurrent(currentBlock + 1, blocks[currentBlock + 1].start);
        if (roundedSize <= GetRoomInCurrentBlock())
        {
            std::byte* const result = next;
            next += roundedSize;
            return result;
        }
    }

    // With a first block of 1024 bytes, a request of 48 asks for 1024 and one of 4096 for 4096.
    // With no blocks the request alone decides.
    const std::size_t firstSize = blocks.empty() ? 0 : blocks.front().size;
    const std::size_t size = std::max(roundedSize, firstSize);
    std::byte* const spare = reserve != nullptr && size <= ArenaBlockReserve::blockSize ? reserve->Take() : nullptr;
    if (spare != nullptr ? ! AppendBlock(spare, ArenaBlockReserve::blockSize) : ! AddBlock(size))
        return nullptr;

    // Either append left next at the start of a block of at least roundedSize bytes, so no second
    // room check is needed.
    std::byte* const result = next;
    next += roundedSize;
    return result;
}

void BlockArena::Rewind() noexcept
{
    if (blocks.empty())
        return;

    MakeCurrent(0, blocks.front().start);
}

void BlockArena::SetPositionInOtherBlock(Position position) noexcept
{
    if (blocks.empty())
        return;

    // Saved while the arena had no block: everything since came after the first block's start.
    if (position.next == nullptr)
    {
        Rewind();
        return;
    }

    if (position.blockIndex >= blocks.size())
        return;

    MakeCurrent(position.blockIndex, position.next);
}

std::size_t BlockArena::GetBlockSize(std::size_t index) const noexcept
{
    return index < blocks.size() ? blocks[index].size : 0;
}

std::size_t BlockArena::GetTotalSize() const noexcept
{
    std::size_t total = 0;
    for (const auto& block : blocks)
        total += block.size;
    return total;
}

// The index must exist and position must lie within that block, because the room is computed as an
// unsigned end - next.
void BlockArena::MakeCurrent(std::uint32_t index, std::byte* position) noexcept
{
    const Block& block = blocks[index];
    currentBlock = index;
    next = position;
    end = block.start + block.size;
}

void BlockArena::FreeBlocks() noexcept
{
    for (const auto& block : blocks)
        ::operator delete(block.start);

    blocks.clear();
    currentBlock = 0;
    next = nullptr;
    end = nullptr;
}

} // namespace qel
