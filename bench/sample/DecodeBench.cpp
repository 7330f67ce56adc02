// Decode throughput of the sample readers, from an in-memory file (no disk in the measurement).
//
// Bytes processed are the decoded PCM bytes at the file's own depth (frames x channels x bytes per
// value), so WAV and FLAC figures compare directly. "ReadFrames" decodes into a caller buffer (the
// streaming path); "ReadBlocksInTurn" reads streamed blocks for several voices of one sample
// through its one reader; "ReadMemorySample" includes allocating the memory sample (the loading
// path).
//
// Reference: "LibFlacAlone" runs libFLAC's decoder over the same FLAC files with a write callback
// that does nothing, which is what "flac -d" spends before writing its output; the difference to
// "ReadFramesFloat" is the reader's own cost (interleaving and conversion). The command-line tools
// "flac -d" and "sndfile-convert" are not installed on the build machine, so they are not timed
// here; to compare, decode the same generated files with them and time the runs.

#include "engine/sample/FlacSampleReader.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleReader.h"
#include "engine/sample/SampleWriter.h"
#include "foundation/DefaultInputStream.h"
#include "foundation/DefaultOutputStream.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include "bench/ProcessMemory.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr std::uint32_t channels = 2;
constexpr std::uint32_t frames = 48000 * 10; // ten seconds of stereo at 48 kHz

using Bytes = std::vector<std::uint8_t>;

// A tone with some noise: compresses like real recordings rather than like silence.
std::vector<std::int32_t> Signal(std::uint32_t bits)
{
    std::vector<std::int32_t> values;
    values.reserve(static_cast<std::size_t>(frames) * channels);
    const double peak = std::ldexp(0.7, static_cast<int>(bits) - 1);
    std::uint32_t noise = 1;
    for (std::uint32_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            noise = noise * 1664525u + 1013904223u;
            const double tone = std::sin(0.013 * f * (c + 1)) * peak;
            values.push_back(static_cast<std::int32_t>(tone) + static_cast<std::int32_t>(noise >> (40 - bits)));
        }
    return values;
}

Bytes MakeWav(std::uint32_t bits)
{
    qel::SampleProperties properties;
    properties.SetChannelCount(channels);
    properties.SetFrameCount(frames);
    properties.SetBitsPerSample(bits);
    properties.SetFloatingPoint(false);
    properties.SetSampleRate(48000.0f);
    std::vector<float> values;
    for (std::int32_t value : Signal(bits))
        values.push_back(std::ldexp(static_cast<float>(value), 1 - static_cast<int>(bits)));

    juce::MemoryOutputStream memory;
    {
        qel::DefaultOutputStream out(&memory, false);
        auto writer = qel::SampleWriter::Create(&out, qel::SampleWriter::wavFormat);
        writer->WriteHeader(properties);
        writer->WriteFrames(values.data(), values.size(), 0);
        writer->Finish();
    }
    const auto* data = static_cast<const std::uint8_t*>(memory.getData());
    return Bytes(data, data + memory.getDataSize());
}

struct EncodedFile
{
    Bytes bytes;
    std::size_t position = 0;
};

FLAC__StreamEncoderWriteStatus AppendFlac(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                          uint32_t, void* client)
{
    auto& file = *static_cast<EncodedFile*>(client);
    if (file.bytes.size() < file.position + bytes)
        file.bytes.resize(file.position + bytes);
    std::copy_n(buffer, bytes, file.bytes.begin() + static_cast<std::ptrdiff_t>(file.position));
    file.position += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus SeekFlac(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client)
{
    static_cast<EncodedFile*>(client)->position = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus TellFlac(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client)
{
    *offset = static_cast<EncodedFile*>(client)->position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

/** With seekPoints, a seek point at every frame of 4,096, as the piano's bank writes them. */
Bytes MakeFlac(std::uint32_t bits, bool seekPoints = false)
{
    EncodedFile file;
    const std::vector<std::int32_t> values = Signal(bits);
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
    FLAC__stream_encoder_set_sample_rate(encoder, 48000);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
    FLAC__StreamMetadata* table = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
    if (seekPoints)
    {
        FLAC__stream_encoder_set_blocksize(encoder, 4096);
        FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(table, 4096, frames);
        FLAC__metadata_object_seektable_template_sort(table, true);
        FLAC__stream_encoder_set_metadata(encoder, &table, 1);
    }
    FLAC__stream_encoder_init_stream(encoder, AppendFlac, seekPoints ? SeekFlac : nullptr, seekPoints ? TellFlac : nullptr,
                                     nullptr, &file);
    FLAC__stream_encoder_process_interleaved(encoder, values.data(), frames);
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    FLAC__metadata_object_delete(table);
    return std::move(file.bytes);
}

std::unique_ptr<qel::SampleReader> Open(const Bytes& file)
{
    auto* stream = new qel::DefaultInputStream(new juce::MemoryInputStream(file.data(), file.size(), false), true);
    return std::unique_ptr<qel::SampleReader>(qel::SampleReader::Create("bench", stream, 0, true));
}

const Bytes& File(int kind)
{
    static const Bytes wav16 = MakeWav(16);
    static const Bytes wav24 = MakeWav(24);
    static const Bytes flac16 = MakeFlac(16);
    static const Bytes flac24 = MakeFlac(24);
    static const Bytes flac16Seekable = MakeFlac(16, true);
    switch (kind)
    {
        case 0:
            return wav16;
        case 1:
            return wav24;
        case 2:
            return flac16;
        case 3:
            return flac24;
        default:
            return flac16Seekable;
    }
}

std::uint32_t BitsOf(int kind)
{
    return kind == 1 || kind == 3 ? 24 : 16;
}

void SetCounters(benchmark::State& state, int kind)
{
    const std::int64_t pcmBytes = static_cast<std::int64_t>(frames) * channels * (BitsOf(kind) / 8);
    state.SetBytesProcessed(state.iterations() * pcmBytes);
    state.counters["file MB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * File(kind).size() / 1.0e6,
                                                     benchmark::Counter::kIsRate);
}

void ReadFramesFloat(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    auto reader = Open(File(kind));
    std::vector<float> block(4096 * channels);
    for (auto _ : state)
    {
        for (std::uint32_t first = 0; first < frames; first += 4096)
            reader->ReadFrames(first, 4096, block.data());
        benchmark::DoNotOptimize(block.data());
    }
    SetCounters(state, kind);
}

void ReadMemorySample(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        auto sample = Open(File(kind))->ReadMemorySample();
        benchmark::DoNotOptimize(sample.get());
    }
    SetCounters(state, kind);
}

void ReadFramesInt16(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    auto reader = Open(File(kind));
    std::vector<std::int16_t> block(4096 * channels);
    for (auto _ : state)
    {
        for (std::uint32_t first = 0; first < frames; first += 4096)
            reader->ReadFrames(first, 4096, block.data());
        benchmark::DoNotOptimize(block.data());
    }
    SetCounters(state, kind);
}

// The voices of one streamed sample read it through one reader: each its next block (2,048
// frames, 2,051 read with the guard rows), in turn, from positions spread evenly over the file
// (far enough apart that no two read the same frames). Bytes
// processed are those of the frames handed out.
void ReadBlocksInTurn(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const auto voices = static_cast<std::uint32_t>(state.range(1));
    auto reader = Open(File(kind));
    std::vector<std::int16_t> block(2051 * channels);
    std::vector<std::uint32_t> next(voices);
    for (std::uint32_t v = 0; v < voices; ++v)
        next[v] = v * (frames / voices) + v * 7;
    std::int64_t handed = 0;
    for (auto _ : state)
        for (int round = 0; round < 16; ++round)
            for (std::uint32_t v = 0; v < voices; ++v)
            {
                handed += reader->ReadFrames(next[v] == 0 ? 0 : next[v] - 1, 2051, block.data());
                next[v] = next[v] + 2048 < frames ? next[v] + 2048 : 0;
                benchmark::DoNotOptimize(block.data());
            }
    state.SetBytesProcessed(handed * channels * (BitsOf(kind) / 8));
}

struct RawSource
{
    const Bytes* file;
    std::size_t position;
};

FLAC__StreamDecoderReadStatus ReadRaw(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
{
    auto& source = *static_cast<RawSource*>(client);
    const std::size_t count = std::min(*bytes, source.file->size() - source.position);
    std::copy_n(source.file->data() + source.position, count, buffer);
    source.position += count;
    *bytes = count;
    return count != 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus IgnoreFrame(const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[],
                                           void*)
{
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void IgnoreError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

void LibFlacAlone(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        RawSource source { &File(kind), 0 };
        FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
        FLAC__stream_decoder_set_md5_checking(decoder, false);
        FLAC__stream_decoder_init_stream(decoder, ReadRaw, nullptr, nullptr, nullptr, nullptr, IgnoreFrame, nullptr,
                                         IgnoreError, &source);
        FLAC__stream_decoder_process_until_end_of_stream(decoder);
        FLAC__stream_decoder_delete(decoder);
    }
    SetCounters(state, kind);
}

// Opening a reader and taking its properties, as a load does for every sample it looks at.
void OpenReader(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    (void) File(kind);
    for (auto _ : state)
    {
        auto reader = Open(File(kind));
        benchmark::DoNotOptimize(reader->GetProperties().GetFrameCount());
    }
}

using qel::bench::ResidentBytes;

// What an open reader holds once it has read a preload (one second in streamed blocks of 2,048
// frames, 2,051 read), as a streamed sample's reader stays open while its program is loaded:
// "resident_kb" is the rise of the process's resident memory over 500 such readers, per reader.
// "resting": each FLAC reader then gives back its decoding memory (FlacSampleReader::Rest), as a
// streamed sample's reader can between its preload and its voices. Memory freed by an earlier
// case is reused by the next: run each case on its own.
void OpenReaderResident(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const bool rest = state.range(1) != 0;
    constexpr int readers = 500;
    const bool int16 = BitsOf(kind) == 16;
    std::vector<float> floats(2051 * channels);
    std::vector<std::int16_t> shorts(2051 * channels);
    (void) File(kind);
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<qel::SampleReader>> open;
        open.reserve(readers);
        const double before = ResidentBytes();
        for (int r = 0; r < readers; ++r)
        {
            open.push_back(Open(File(kind)));
            for (std::uint32_t block = 0; block * 2048 < 48000; ++block)
            {
                const std::uint32_t first = block == 0 ? 0 : block * 2048 - 1;
                if (int16)
                    open.back()->ReadFrames(first, 2051, shorts.data());
                else
                    open.back()->ReadFrames(first, 2051, floats.data());
            }
            if (auto* flac = dynamic_cast<qel::FlacSampleReader*>(open.back().get()); rest && flac != nullptr)
                flac->Rest();
        }
        state.counters["resident_kb"] = (ResidentBytes() - before) / readers / 1024.0;
    }
}

// 0 WAV 16-bit, 1 WAV 24-bit, 2 FLAC 16-bit, 3 FLAC 24-bit, 4 FLAC 16-bit with a seek point at
// every frame.
BENCHMARK(ReadFramesFloat)->ArgName("file")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFramesInt16)->ArgName("file")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBlocksInTurn)->ArgNames({ "file", "voices" })->ArgsProduct({ { 0, 2, 4 }, { 1, 4, 8, 12 } })->Unit(benchmark::kMillisecond);
BENCHMARK(ReadMemorySample)->ArgName("file")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(LibFlacAlone)->ArgName("file")->DenseRange(2, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenReader)->ArgName("file")->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenReaderResident)->ArgNames({ "file", "resting" })->ArgsProduct({ { 0, 2, 3 }, { 0, 1 } })->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
