#pragma once

#include "engine/sample/ByteOrder.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleReader.h"
#include "engine/sample/SampleWriter.h"
#include "foundation/DefaultInputStream.h"
#include "foundation/DefaultOutputStream.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sampletest
{

using Bytes = std::vector<std::uint8_t>;

/** An engine stream over a copy of the bytes. */
inline std::unique_ptr<qel::InputStream> StreamOf(const Bytes& bytes)
{
    return std::make_unique<qel::DefaultInputStream>(new juce::MemoryInputStream(bytes.data(), bytes.size(), true),
                                                     true);
}

/** Opens a reader over the bytes; rethrows SampleException. */
inline std::unique_ptr<qel::SampleReader> Open(const Bytes& bytes, const char* name = "test.wav")
{
    return qel::SampleReader::Open(name, StreamOf(bytes).release(), 0, true);
}

inline Bytes Text(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

/** One chunk: identifier, 32-bit size in the given byte order, payload, pad byte when odd. A
    declared size may differ from the payload to make lying chunks. */
inline Bytes Chunk(std::string_view id, const Bytes& payload, bool bigEndian = false, std::int64_t declared = -1)
{
    qel::byteorder::ByteWriter out(bigEndian);
    out.Id(id);
    out.U32(static_cast<std::uint32_t>(declared < 0 ? payload.size() : static_cast<std::size_t>(declared)));
    out.Raw(payload.data(), payload.size());
    if (payload.size() % 2 != 0)
        out.U8(0);
    return std::move(out.Bytes());
}

/** magic, size, form type, then the chunks as given. */
inline Bytes Container(std::string_view magic, std::string_view form, const std::vector<Bytes>& chunks, bool bigEndian)
{
    Bytes body;
    for (const Bytes& chunk : chunks)
        body.insert(body.end(), chunk.begin(), chunk.end());
    qel::byteorder::ByteWriter out(bigEndian);
    out.Id(magic);
    out.U32(static_cast<std::uint32_t>(body.size() + 4));
    out.Id(form);
    out.Raw(body.data(), body.size());
    return std::move(out.Bytes());
}

inline Bytes Riff(const std::vector<Bytes>& chunks)
{
    return Container("RIFF", "WAVE", chunks, false);
}

inline Bytes Rifx(const std::vector<Bytes>& chunks)
{
    return Container("RIFX", "WAVE", chunks, true);
}

inline Bytes Form(std::string_view type, const std::vector<Bytes>& chunks)
{
    return Container("FORM", type, chunks, true);
}

/** A WAV "fmt " payload. */
inline Bytes WavFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       bool bigEndian = false, std::uint16_t blockAlign = 0)
{
    qel::byteorder::ByteWriter out(bigEndian);
    const std::uint16_t align = blockAlign != 0 ? blockAlign : static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    out.U16(tag);
    out.U16(channels);
    out.U32(rate);
    out.U32(rate * align);
    out.U16(align);
    out.U16(bits);
    return std::move(out.Bytes());
}

/** An AIFF "COMM" payload (AIFC when compression is given). */
inline Bytes AiffCommon(std::int16_t channels, std::uint32_t frames, std::int16_t bits, double rate,
                        std::string_view compression = {})
{
    qel::byteorder::ByteWriter out(true);
    out.U16(static_cast<std::uint16_t>(channels));
    out.U32(frames);
    out.U16(static_cast<std::uint16_t>(bits));
    const auto extended = qel::byteorder::DoubleToExtended80(rate);
    out.Raw(extended.data(), extended.size());
    if (! compression.empty())
    {
        out.Id(compression);
        out.U8(0); // empty name
        out.U8(0);
    }
    return std::move(out.Bytes());
}

/** "SSND" payload: offset and block size 0, then the data. */
inline Bytes AiffSound(const Bytes& data)
{
    Bytes payload(8, 0);
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

/** Writes through the writer of the format into memory. */
inline Bytes Write(const qel::MemorySample& sample, std::int32_t format, const qel::SampleWriter::Options& options = {},
                   const qel::SampleProperties* header = nullptr)
{
    juce::MemoryOutputStream memory;
    {
        qel::DefaultOutputStream out(&memory, false);
        auto writer = qel::SampleWriter::Create(&out, format, options);
        EXPECT_NE(writer, nullptr);
        EXPECT_TRUE(writer->WriteHeader(header != nullptr ? *header : sample.GetProperties()));
        EXPECT_TRUE(qel::SampleWriter::WriteMemorySample(*writer, sample));
        EXPECT_TRUE(writer->Finish());
    }
    const auto* data = static_cast<const std::uint8_t*>(memory.getData());
    return Bytes(data, data + memory.getDataSize());
}

/** A memory sample of the shape, filled with a deterministic pattern that spans the full range. */
inline std::unique_ptr<qel::MemorySample> MakeSample(std::uint32_t channels, std::uint32_t frames, std::uint32_t bits,
                                                     bool floatingPoint, float rate = 48000.0f)
{
    qel::SampleProperties properties;
    properties.SetName("made.wav");
    properties.SetChannelCount(channels);
    properties.SetFrameCount(frames);
    properties.SetBitsPerSample(bits);
    properties.SetFloatingPoint(floatingPoint);
    properties.SetSampleRate(rate);
    auto sample = qel::MemorySample::Create(properties);
    const std::size_t values = static_cast<std::size_t>(channels) * frames;
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < values; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const auto raw = static_cast<std::int32_t>(state);
        if (sample->HoldsInt16())
            static_cast<std::int16_t*>(sample->GetFirstFrame())[i] = static_cast<std::int16_t>(raw >> 16);
        else
        {
            // Values on the grid of the depth, so an integer file holds them exactly.
            const int depth = floatingPoint ? 24 : static_cast<int>(bits);
            const std::int32_t grid = raw >> (32 - depth);
            static_cast<float*>(sample->GetFirstFrame())[i] = std::ldexp(static_cast<float>(grid), 1 - depth);
        }
    }
    sample->UpdateGuardFrames();
    return sample;
}

/** The interleaved frames as floats. */
inline std::vector<float> Frames(const qel::MemorySample& sample)
{
    std::vector<float> values(static_cast<std::size_t>(sample.GetBufferFrames()) * sample.GetBufferChannels());
    sample.ReadFrames(0, values.data(), sample.GetBufferFrames());
    return values;
}

} // namespace sampletest
