#pragma once

// Sample files for the import tests, written byte by byte.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>

namespace qel::test
{

// A 16-bit mono 44.1 kHz WAV of frames frames of white noise (or of a sine of sineHz, when given),
// with an "inst" chunk (the root key; left out when withInst is false) and a "smpl" chunk (the
// root key as unity note, one forward loop) when loopEnd is above 0.
inline void WriteTestWav(const juce::File& file, int frames, int rootKey, std::uint32_t loopStart,
                         std::uint32_t loopEnd, double sineHz = 0.0, bool withInst = true)
{
    juce::MemoryOutputStream out;
    const auto u32 = [&](std::uint32_t v) { out.writeInt(static_cast<int>(v)); };
    const auto u16 = [&](std::uint16_t v) { out.writeShort(static_cast<short>(v)); };
    const bool smpl = loopEnd > 0;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames) * 2;
    out.write("RIFF", 4);
    u32(4 + 24 + (smpl ? 8 + 60 + (withInst ? 8 + 8 : 0) : 0) + 8 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    if (smpl)
    {
        out.write("smpl", 4);
        u32(60);
        for (std::uint32_t v : {0u, 0u, 22675u, static_cast<std::uint32_t>(rootKey), 0u, 0u, 0u, 1u, 0u, 0u, 0u,
                                loopStart, loopEnd - 1, 0u, 0u})
            u32(v);
        if (withInst)
        {
            out.write("inst", 4);
            u32(7);
            for (int v : {rootKey, 0, 0, 0, 127, 1, 127, 0}) // the last byte pads the chunk
                out.writeByte(static_cast<char>(v));
        }
    }
    out.write("data", 4);
    u32(dataBytes);
    juce::Random random(7);
    for (int i = 0; i < frames; ++i)
        u16(static_cast<std::uint16_t>(
            sineHz > 0.0 ? static_cast<int>(std::lround(10000.0 * std::sin(6.283185307179586 * sineHz * i / 44100.0)))
                         : random.nextInt(20000) - 10000));
    EXPECT_TRUE(file.replaceWithData(out.getData(), out.getDataSize()));
}

} // namespace qel::test
