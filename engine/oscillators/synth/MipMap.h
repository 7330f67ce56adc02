#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "dsp/FFT.h"
#include "foundation/String.h"

namespace qel
{

class InputStream;
class MipMapFactory;
class SampleReader;

/** One loaded wavetable: for every wave a list of band-limited level tables, one per octave.

    A wave of n samples gets the base length c = the power of two at or above n, at least 2048,
    and log2(c) levels. Level i keeps DC and the harmonics below c / 2^(i+1) and holds
    2 c / 2^i samples: twice the rate its band needs, read cyclically through the eight-point
    kernel of MipMapKernel.h (ReadTable). Every wave of a table has the same levels, and all of
    them lie in one buffer, wave after wave: a wave takes 4 c - 4 floats, four per sample of its
    file at the base length (8 times an int16 file, 4 times a float file; GetMemoryUsage).

    Sources (Load): the built-in "sine", folders of per-level WAV files, PNG and JPEG images, the
    three ".wt" layouts and any sample file the sample readers open. Every file is outside input:
    sizes are checked in 64 bits and bounded (maxSamplesPerWave, maxWaves) before anything is
    allocated, the whole table too (maxTableSamples), and a source that would give no wave or an
    empty one is refused; GetError then says why when the reason is more than a bad file.

    Thread safety: built by one thread (the factory's, under its lock); immutable once handed out,
    then read from any thread, the audio thread included (GetTable and the getters).
*/
class MipMap
{
public:
    /** A level while it is built. */
    using Table = std::vector<float>;
    /** A stored level: its values, a power of two of them (none for a level a folder left
        out). */
    using TableView = std::span<const float>;

    /** Longest wave a file may announce, in samples. */
    static constexpr std::uint32_t maxSamplesPerWave = 65536;
    /** Most waves a file may announce. */
    static constexpr std::uint32_t maxWaves = 256;
    /** Longest sample file read as one wave per channel when it carries no cycle length. */
    static constexpr std::uint32_t maxFramesWithoutCycle = 32768;
    /** Shortest file of a folder wavetable. */
    static constexpr std::uint32_t minFolderFrames = 4;
    /** Samples of a harmonic ".wt" wave, waves and harmonics per file. */
    static constexpr std::uint32_t harmonicWaveLength = 2048;
    static constexpr std::uint32_t harmonicWaves = 33;
    static constexpr std::uint32_t harmonicCount = 64;
    /** Most samples of all waves of a table together, each wave counted at its base length (at
        least 2048): its levels take 4 floats for each, so one table stays within 8 MiB (256 waves
        of 2048, 8 of 65536). Each size limit above allows far more alone. */
    static constexpr std::uint64_t maxTableSamples = std::uint64_t { 1 } << 19;
    /** Width and most rows of an image wavetable. */
    static constexpr int imageWidth = 2048;
    static constexpr int maxImageRows = 128;

    /** Kinds of ".wt" file (GetWtFileKind). */
    enum class WtKind
    {
        harmonic = 0,
        vawt = 1,
        int16 = 2,
        unknown = 3,
    };

    MipMap() = default;
    ~MipMap() = default;
    MipMap(const MipMap&) = delete;
    MipMap& operator=(const MipMap&) = delete;

    //==============================================================================================
    // Building. Loading thread, may allocate.

    /** Stores the key and fills the waves from it: a path or a built-in table's name. False, with
        no waves, for a source that does not exist or cannot be read, or whose tables come out
        with non-finite values; nothing is reported here. */
    bool Load(const String& key);

    /** Adds one wave of count (>= 1) samples; append false removes the existing waves first. An
        appended wave of another base length than the first is stretched or shrunk to it. */
    void AddWave(const float* samples, std::uint32_t count, bool append);
    /** Frees what only building needs and trims the buffer to its values. Once, after the last
        wave. */
    void Finish();

    /** Level i of a wave of length n from its forward spectrum (n + 2 floats): 2 n / 2^i samples
        holding the bins below n / 2^(i+1), at the wave's own amplitude. */
    [[nodiscard]] static Table BuildLevel(const std::vector<float>& spectrum, std::uint32_t n, std::uint32_t level);
    /** The samples count waves of perWave samples take at their base length, in 64 bits. */
    [[nodiscard]] static std::uint64_t GetTableSamples(std::uint32_t perWave, std::uint64_t count) noexcept;
    /** True when count waves of perWave samples fit maxTableSamples; else false, and GetError
        names the sizes. */
    bool CheckTableSize(std::uint32_t perWave, std::uint64_t count);

    /** Stretches a cyclic wave of fewer than length values to length values (Catmull-Rom);
        nothing when it already has length values (the loaders never shrink). */
    static void Resample(Table& wave, std::uint32_t length);
    static void ResampleCubic(Table& wave, std::uint32_t length);

    /** The ".wt" loaders, over a stream positioned anywhere (they seek). Each ends with
        Finish. False for a file of another layout, a short or inconsistent one. */
    bool LoadHarmonicFile(InputStream& stream);
    bool LoadVawtFile(InputStream& stream);
    bool LoadInt16File(InputStream& stream);
    /** The kind of ".wt" file by its first bytes and length. */
    [[nodiscard]] static WtKind GetWtFileKind(InputStream& stream);
    /** GetWtFileKind, then the matching loader; false for an unknown kind and for a file whose
        tables come out with non-finite values. */
    bool LoadWtFile(InputStream& stream);

    /** Image decoded by the toolkit: rows bottom up become waves of 2048 samples. */
    bool LoadImage(const String& path);
    /** A folder "Name" holding "Name_0.wav", "Name_1.wav" ...: one wave whose levels come from
        the files by length, the missing levels built from the next longer one. */
    bool LoadFolder(const String& path);
    /** A sample file: waves of a cycle length, or one wave per channel. */
    bool LoadSampleFile(SampleReader& reader, const String& path);

    /** The cycle length of a sample file: the other wavetable tool's marker text, else a name
        ending "_" and 2 to 5 digits. 0 when there is none. */
    [[nodiscard]] static std::uint32_t GetCycleLength(const String& cycleMarkerText, const String& path);

    //==============================================================================================
    // Reading. Any thread once handed out.

    [[nodiscard]] const String& GetKey() const noexcept { return key; }
    /** Why the last Load refused its source when a readable file was too large; empty else. */
    [[nodiscard]] const String& GetError() const noexcept { return error; }
    [[nodiscard]] std::uint32_t GetNumWaves() const noexcept { return numWaves; }
    /** Level count of every wave (0 without waves). */
    [[nodiscard]] std::uint32_t GetNumLevels() const noexcept
    {
        return numWaves == 0 ? 0u : static_cast<std::uint32_t>(levels.size());
    }
    /** The stored table. level < GetNumLevels, wave < GetNumWaves. */
    [[nodiscard]] TableView GetTable(std::uint32_t level, std::uint32_t wave) const noexcept
    {
        const Level& l = levels[level];
        return { levelValues.data() + wave * waveValues + l.offset, l.length };
    }
    /** 1 / (c - 4) for a wave of base length c (1/2044 for the usual 2048 samples); for a
        folder 1 / (floor((s + 4) / 16) - 4), s the length of its first file; 0 without waves. */
    [[nodiscard]] double GetBaseFrequency() const noexcept { return basePeriod > 0.0 ? 1.0 / basePeriod : 0.0; }
    /** Bytes the table holds: its values and the list of its levels. */
    [[nodiscard]] std::size_t GetMemoryUsage() const noexcept;

    /** Interpolated reads of one table at phases in [0, 1]; zeros for a level or wave that does
        not exist. Audio thread. */
    void ReadTable(float* out, const float* phases, std::uint32_t level, std::uint32_t wave,
                   std::uint32_t n) const noexcept;
    /** One interpolated value, as ReadTable; 0 for a level or wave that does not exist (level
        and wave may be negative). Audio thread. */
    [[nodiscard]] float ReadValue(int level, int wave, float phase) const noexcept;

    /** True when every stored value is finite: values that are finite but huge can still
        overflow the transforms. */
    [[nodiscard]] bool HasFiniteTables() const noexcept;

    /** The built-in tables: "sine", 4096 values of one cycle. */
    [[nodiscard]] static const std::map<String, std::vector<float>>& GetBuiltInTables();

private:
    friend class MipMapFactory;

    bool LoadSource(const String& keyText);
    bool LoadBuiltIn(const String& name);
    /** BuildLevel through a transform of 16 n / 2^level points. */
    [[nodiscard]] static Table BuildLevel(const std::vector<float>& spectrum, std::uint32_t n, std::uint32_t level,
                                          const FFT& inverse);
    /** The transform of a size, made once per load: planning one costs far more than running it. */
    const FFT& GetTransform(std::uint32_t points);
    bool AddWavesChecked(const std::vector<float>& samples, std::uint32_t perWave, std::uint32_t count);
    /** Room for count waves of perWave samples, so that the buffer never grows past its values. */
    void Reserve(std::uint32_t perWave, std::uint64_t count);
    /** Adds one wave, its levels in order: the first wave sets the levels' lengths, a later one
        with other lengths is refused (false). A length that is not a power of two is stretched
        to the next one (the kernel reads cyclically by masking). */
    bool AppendWave(std::vector<Table>& waveLevels);
    void Clear() noexcept;

    struct Level
    {
        std::size_t offset = 0; // within a wave
        std::size_t length = 0;
    };

    String key;
    String error;
    // Every level of every wave back to back, wave by wave.
    std::vector<float> levelValues;
    // The levels of each wave.
    std::vector<Level> levels;
    std::size_t waveValues = 0;
    std::uint32_t numWaves = 0;
    // The base length of the first wave that AddWave added (0 before).
    std::uint32_t baseLength = 0;
    // 1 / GetBaseFrequency; 0 without waves.
    double basePeriod = 0.0;
    // While building: the transforms by size (emptied by Finish and Load).
    std::map<std::uint32_t, FFT> transforms;
    // The factory's list of mip-maps waiting for deletion runs through this link.
    MipMap* nextPending = nullptr;
};

} // namespace qel
