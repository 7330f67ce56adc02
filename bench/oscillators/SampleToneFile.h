/*
 * Supplies the test sound and the shared rate, block and loop constants for the voice benchmarks.
 * ToneValue computes single samples, which a benchmark can put straight into a memory buffer;
 * ToneFile encodes the same samples with their loop as a WAV in memory, then writes it to a
 * temporary file whose path goes to LoadSample.
 */
#pragma once

// A ten-second 16-bit stereo tone at 48 kHz with a forward loop, in memory and as a WAV file, for
// the benchmarks that play sampled voices.

#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleWriter.h"
#include "foundation/DefaultOutputStream.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace oscillator_bench
{

inline constexpr float outputRate = 48000.0f;
inline constexpr std::uint32_t blockFrames = 256;
inline constexpr std::uint32_t sampleFrames = 480000; // ten seconds
// Loop marks in frames. They lie 300000 frames apart, exactly 1375 cycles of the 220 Hz tone, so
// the phase matches at both.
inline constexpr std::uint32_t loopStart = 100000;
inline constexpr std::uint32_t loopEnd = 400000;

// The channel number shifts the phase by one radian, so left and right differ: frame 0 gives 0 on
// channel 0 and 10098 on channel 1.
inline std::int16_t ToneValue(std::uint32_t frame, std::uint32_t channel)
{
    const double phase = 6.283185307179586 * 220.0 * frame / 48000.0 + channel;
    return static_cast<std::int16_t>(std::lround(12000.0 * std::sin(phase)));
}

/** A temporary WAV of the tone with a forward loop, removed with the object. */
class ToneFile
{
public:
    ToneFile()
        : file(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("qel-bench", ".wav"))
    {
        qel::VFSHolder::GetInstance().MountNativeRoot();
        qel::InstallSampleReaderHooks();

        qel::PlaybackOptions options;
        options.loopEnabled = true;
        options.loop = qel::SampleLoop(qel::SampleLoop::forwardType, loopStart, loopEnd);
        qel::SampleProperties properties;
        properties.SetChannelCount(2);
        properties.SetFrameCount(sampleFrames);
        properties.SetBitsPerSample(16);
        properties.SetSampleRate(outputRate);
        properties.SetPlaybackOptions(options);
        std::vector<std::int16_t> values(static_cast<std::size_t>(sampleFrames) * 2);
        for (std::uint32_t k = 0; k < sampleFrames; ++k)
            for (std::uint32_t c = 0; c < 2; ++c)
                values[k * 2 + c] = ToneValue(k, c);

        // The inner scope destroys the writer and then the stream before the bytes are taken from
        // memory.
        juce::MemoryOutputStream memory;
        {
            qel::DefaultOutputStream out(&memory, false);
            auto writer = qel::SampleWriter::Create(&out, qel::SampleWriter::wavFormat,
                                                    qel::SampleWriter::Options::WithPlaybackData());
            writer->WriteHeader(properties);
            writer->WriteFrames(values.data(), values.size(), 0);
            writer->Finish();
        }
        file.replaceWithData(memory.getData(), memory.getDataSize());
    }
    // The path from GetPath() names an existing file only while this object lives, so it must
    // outlast the loading.
    ~ToneFile() { file.deleteFile(); }

    [[nodiscard]] qel::Path GetPath() const { return qel::Path(qel::String(file.getFullPathName())); }

private:
    juce::File file;
};

} // namespace oscillator_bench
