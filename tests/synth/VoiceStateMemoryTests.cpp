#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/element/BlockArena.h"
#include "engine/synth/VoiceStateMemory.h"

namespace qel::test
{
namespace
{

// Whatever granule of a line the arena's bump pointer stands on, the state starts on the next line
// and its bytes lie inside the arena's block (ASan reports a write past it), and the arena's next
// allocation comes after it.
TEST(VoiceStateMemory, AStateStartsOnALineInsideTheArenaWhereverTheArenaStands)
{
    constexpr std::size_t stateBytes = 136;
    for (std::size_t lead = 0; lead < 4; ++lead)
    {
        SCOPED_TRACE(lead);
        const std::size_t leadBytes = lead * BlockArena::alignment;
        // Exactly the room the lead and the padded state need (136 + 48, rounded up to the 16-byte
        // granule): nothing to spare in the block.
        BlockArena arena(leadBytes + 192);
        if (leadBytes > 0)
            ASSERT_NE(arena.Allocate(leadBytes), nullptr);
        const auto before = reinterpret_cast<std::uintptr_t>(arena.GetPosition().next);

        void* const state = AllocateLineAlignedVoiceState(arena, stateBytes);
        ASSERT_NE(state, nullptr);
        const auto address = reinterpret_cast<std::uintptr_t>(state);
        EXPECT_EQ(address % voiceStateLineBytes, 0u);
        EXPECT_GE(address, before);
        EXPECT_LT(address - before, voiceStateLineBytes);
        std::memset(state, 0x5a, stateBytes);

        const auto* const next = static_cast<const std::byte*>(arena.Allocate(BlockArena::alignment));
        ASSERT_NE(next, nullptr);
        EXPECT_TRUE(next >= static_cast<const std::byte*>(state) + stateBytes
                    || next + BlockArena::alignment <= reinterpret_cast<const std::byte*>(before));
        EXPECT_EQ(arena.GetNumBlocks(), 2u); // the block was used up to its end
    }
}

} // namespace
} // namespace qel::test
