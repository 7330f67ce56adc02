#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

class BlockArena;

/** The delay lines of a modulation state, perChannel lines per channel of one length each: on the
    heap for the shared and template states, from the voice's arena for a voice's copy. A copy of
    a state starts with none of its own. A base of the states that own such lines. */
class VoiceLines
{
public:
    VoiceLines() = default;
    VoiceLines(const VoiceLines&) = delete;
    VoiceLines& operator=(const VoiceLines&) = delete;

    /** A voice copy's lines come from this arena from now on. */
    void UseArena(BlockArena& voiceArena) noexcept { arena = &voiceArena; }
    /** Makes the lines again when the length or the channel count differs from the last (or there
        are none): each max(length, minimum) samples. A voice copy without room in its arena keeps
        no channels (the voice passes dry). Allocates only for the heap states. Clears nothing. */
    void Place(std::uint32_t length, std::uint32_t minimum, std::uint32_t channels, std::uint32_t perChannel);
    /** Every line to 0. */
    void ClearLines() noexcept;

    [[nodiscard]] float* GetLineAt(std::uint32_t index) const noexcept { return lines + index * lineLength; }

    // Audio thread after Place.
    std::uint32_t lineLength = 0;
    std::uint32_t lineCount = 0; // channels with lines

protected:
    ~VoiceLines() = default;

private:
    std::uint32_t linesPerChannel = 1;
    float* lines = nullptr;
    BlockArena* arena = nullptr; // a voice copy's arena; nullptr: heap storage
    std::vector<float> heapLines;
};

} // namespace qel
