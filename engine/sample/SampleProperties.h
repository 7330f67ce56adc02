#pragma once

#include "engine/sample/PlaybackOptions.h"
#include "engine/sample/SampleChunk.h"
#include "foundation/String.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qel
{

/** A sample's format and the metadata found in (or to be written into) its file.

    Bits per sample keeps the file's own depth (8, 12, 16, 24, 32, 64, ...). A memory sample holds
    signed 16-bit values exactly when it is 16, and 32-bit floats otherwise. The floating-point
    flag tells float encodings apart from 32-bit integers; it only counts at 32 bits and above.

    Thread safety: a value. The loop-data parser hook may be installed from any thread.
*/
class SampleProperties
{
public:
    /** The file-format codes scripts and oscillators see. */
    enum class FileFormat : std::int32_t
    {
        Wav = 0,       // RIFF and RIFX
        Aiff = 1,      // AIFF and AIFC
        Legacy = 4,    // sample inside a version-1 bank
        Flac = 7,
        MultiFile = 8, // several part files read as one sample
        Other = 9,     // other formats of the file service (CAF)
    };

    /** Bars, beats and time signature; every field 0 when unknown. */
    struct Meter
    {
        std::uint32_t bars = 0;
        std::uint32_t beats = 0;
        std::uint32_t numerator = 0;
        std::uint32_t denominator = 0;

        [[nodiscard]] bool operator==(const Meter& other) const noexcept = default;
    };

    /** The keyboard placement stored with a sample ("inst" in WAV files, "INST" in AIFF files). */
    struct Instrument
    {
        std::uint8_t rootKey = 60;
        std::uint8_t lowKey = 0;
        std::uint8_t highKey = 127;
        std::uint8_t lowVelocity = 0;
        std::uint8_t highVelocity = 127;

        [[nodiscard]] bool operator==(const Instrument& other) const noexcept = default;
    };

    /** Reads loop-slicer data ("LLab" bytes) for the tempo (over the sample's rate) and meter it
        carries; false when the bytes are not loop data. Installed by the loop-slicing engine, which
        the sample model cannot link. */
    using LoopDataParser = std::function<bool(const std::vector<std::uint8_t>& bytes, float sampleRate, float& tempo,
                                              Meter& meter)>;

    SampleProperties() = default;
    SampleProperties(const SampleProperties&) = default;
    SampleProperties(SampleProperties&&) noexcept = default;
    SampleProperties& operator=(const SampleProperties&) = default;
    SampleProperties& operator=(SampleProperties&&) noexcept = default;
    ~SampleProperties() = default;

    //==============================================================================================
    // Names and format.

    /** The file name shown to users. */
    [[nodiscard]] const String& GetName() const noexcept { return name; }
    void SetName(const String& newName) { name = newName; }
    /** The path text the reader was given. */
    [[nodiscard]] const String& GetFilePath() const noexcept { return filePath; }
    void SetFilePath(const String& path) { filePath = path; }

    [[nodiscard]] FileFormat GetFileFormat() const noexcept { return fileFormat; }
    void SetFileFormat(FileFormat format) noexcept { fileFormat = format; }

    [[nodiscard]] std::uint32_t GetChannelCount() const noexcept { return channelCount; }
    void SetChannelCount(std::uint32_t channels) noexcept { channelCount = channels; }
    [[nodiscard]] std::uint32_t GetFrameCount() const noexcept { return frameCount; }
    void SetFrameCount(std::uint32_t frames) noexcept { frameCount = frames; }
    [[nodiscard]] float GetSampleRate() const noexcept { return sampleRate; }
    void SetSampleRate(float rate) noexcept { sampleRate = rate; }

    [[nodiscard]] std::uint32_t GetBitsPerSample() const noexcept { return bitsPerSample; }
    void SetBitsPerSample(std::uint32_t bits) noexcept { bitsPerSample = bits; }
    /** True for float encodings (32 or 64 bits). */
    [[nodiscard]] bool IsFloatingPoint() const noexcept { return floatingPoint && bitsPerSample >= 32; }
    void SetFloatingPoint(bool isFloat) noexcept { floatingPoint = isFloat; }
    /** True when a memory sample of these properties holds signed 16-bit values. */
    [[nodiscard]] bool HoldsInt16() const noexcept { return bitsPerSample == 16; }

    //==============================================================================================
    // Musical metadata.

    /** Beats per minute; 0 when unknown. */
    [[nodiscard]] float GetTempo() const noexcept { return tempo; }
    void SetTempo(float bpm) noexcept { tempo = bpm; }

    [[nodiscard]] const Meter& GetMeter() const noexcept { return meter; }
    void GetMeter(std::uint32_t& bars, std::uint32_t& beats, std::uint32_t& numerator,
                  std::uint32_t& denominator) const noexcept;
    void SetMeter(const Meter& newMeter) noexcept { meter = newMeter; }
    /** True when the numerator, the denominator and the beat total (beats + bars x numerator) are
        all non-zero. */
    [[nodiscard]] bool HasMeter() const noexcept;

    [[nodiscard]] const Instrument& GetInstrument() const noexcept { return instrument; }
    void SetInstrument(const Instrument& bytes) noexcept { instrument = bytes; }
    /** The unity note, 0 to 255 as stored. */
    [[nodiscard]] std::uint8_t GetRootKey() const noexcept { return instrument.rootKey; }
    void SetRootKey(std::uint8_t key) noexcept { instrument.rootKey = key; }
    /** Cents. */
    [[nodiscard]] std::int32_t GetFineTune() const noexcept { return fineTune; }
    void SetFineTune(std::int32_t cents) noexcept { fineTune = cents; }

    /** The options stored with the sample (Start, Stop, direction, release, loop). */
    [[nodiscard]] const PlaybackOptions& GetPlaybackOptions() const noexcept { return playbackOptions; }
    void SetPlaybackOptions(const PlaybackOptions& options) { playbackOptions = options; }

    /** The text of the file's "clm " chunk up to its first zero byte; empty when there is none. */
    [[nodiscard]] const String& GetCycleMarkerText() const noexcept { return cycleMarkerText; }
    void SetCycleMarkerText(const String& text) { cycleMarkerText = text; }

    /** Frame positions of the markers stored with the sample file. */
    [[nodiscard]] const std::vector<std::uint32_t>& GetSliceMarkers() const noexcept { return sliceMarkers; }
    void SetSliceMarkers(std::vector<std::uint32_t> markers) { sliceMarkers = std::move(markers); }
    /** Frame positions of stored transients; empty when none. */
    [[nodiscard]] const std::vector<std::uint32_t>& GetTransients() const noexcept { return transients; }
    void SetTransients(std::vector<std::uint32_t> positions) { transients = std::move(positions); }

    //==============================================================================================
    // Analysis records kept as bytes.

    /** The loop-slicer data ("LLab" chunk); empty when none. */
    [[nodiscard]] const std::vector<std::uint8_t>& GetLoopData() const noexcept { return loopData; }
    /** Takes new loop-slicer data and, when a parser is installed and accepts it, the tempo and
        meter it carries (set the sample rate first). */
    void SetLoopData(std::vector<std::uint8_t> bytes);

    /** The stored stretch analysis ("Vave" chunk); empty when none. */
    [[nodiscard]] const std::vector<std::uint8_t>& GetStretchData() const noexcept { return stretchData; }
    void SetStretchData(std::vector<std::uint8_t> bytes) { stretchData = std::move(bytes); }

    /** The analysis the sample carries is loop-slicer data. */
    [[nodiscard]] bool HasLoopAnalysis() const noexcept { return loopAnalysis; }
    void SetLoopAnalysis(bool flag) noexcept { loopAnalysis = flag; }
    /** The writers put "LLab" before "Vave"; readers set it when "LLab" came before any "Vave". */
    [[nodiscard]] bool IsLoopDataFirst() const noexcept { return loopDataFirst; }
    void SetLoopDataFirst(bool flag) noexcept { loopDataFirst = flag; }
    /** Set only by the multi-file reader: two parts tagged left and right, four channels in all. */
    [[nodiscard]] bool IsStereoPair() const noexcept { return stereoPair; }
    void SetStereoPair(bool flag) noexcept { stereoPair = flag; }

    //==============================================================================================
    // Chunks kept for writing back.

    [[nodiscard]] const std::vector<SampleChunk>& GetChunks() const noexcept { return chunks; }
    std::vector<SampleChunk>& GetChunks() noexcept { return chunks; }

    [[nodiscard]] bool operator==(const SampleProperties& other) const = default;

    /** Installs the loop-data parser (an empty function removes it). Any thread. */
    static void SetLoopDataParser(LoopDataParser parser);

private:
    String name;
    String filePath;
    FileFormat fileFormat = FileFormat::Wav;
    std::uint32_t channelCount = 0;
    std::uint32_t frameCount = 0;
    std::uint32_t bitsPerSample = 32;
    bool floatingPoint = true;
    float sampleRate = 44100.0f;
    float tempo = 0.0f;
    Meter meter;
    Instrument instrument;
    std::int32_t fineTune = 0;
    PlaybackOptions playbackOptions;
    String cycleMarkerText;
    std::vector<std::uint32_t> sliceMarkers;
    std::vector<std::uint32_t> transients;
    std::vector<std::uint8_t> loopData;
    std::vector<std::uint8_t> stretchData;
    bool loopAnalysis = false;
    bool loopDataFirst = false;
    bool stereoPair = false;
    std::vector<SampleChunk> chunks;
};

} // namespace qel
