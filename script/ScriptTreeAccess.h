#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/RecursiveSpinLock.h"
#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{

class Element;

/** What the sample, impulse, purge and output commands need to know of engine classes that live
    above the script host's library (oscillators, synth elements, reverbs). The engine assembly
    implements it over those classes and installs it in ScriptCommandHooks; tests use stand-ins.

    Loading is split in two so that audio never stops for a file: PrepareSample and PrepareImpulse
    read and decode the file on the command thread holding no engine lock; CommitSample installs
    the prepared data (a reference swap) under GetCommitLock, which the audio thread only tries.
    Command thread unless stated. */
class ScriptTreeAccess
{
public:
    enum class Kind
    {
        other,
        oscillator,       ///< an oscillator of any kind (purge: SetPurged)
        sampleOscillator, ///< a sample-based oscillator: loadSample, purge
        wavetable,        ///< a wavetable oscillator: loadSample
        keygroup,         ///< purge walks its oscillators
        synthElement,     ///< a part, program, layer, ...: purge walks its synth children; output
        impulseEffect     ///< sampled reverb or convolver: loadImpulse
    };

    /** Data read and decoded off the lock, handed back to Commit. */
    struct Prepared
    {
        virtual ~Prepared() = default;
    };

    virtual ~ScriptTreeAccess() = default;

    /** The kind the commands and posting functions treat the element as. Any thread. */
    [[nodiscard]] virtual Kind KindOf(const Element& element) const = 0;

    /** Reads and decodes the file for the oscillator; null when it cannot be read (Commit then
        reports the failure) or when the oscillator reads at commit (purged). No engine lock. */
    virtual std::unique_ptr<Prepared> PrepareSample(Element& oscillator, const Path& file) = 0;
    /** The lock CommitSample runs under (the oscillator's lock). */
    [[nodiscard]] virtual RecursiveSpinLock& GetCommitLock(Element& oscillator) = 0;
    /** Stores the path and installs the prepared sample. True when the oscillator now plays it, or
        is purged (the path is stored and loads when it is unpurged). Under GetCommitLock; the
        caller keeps prepared and destroys it after releasing the lock. */
    virtual bool CommitSample(Element& oscillator, const Path& file, Prepared* prepared) = 0;

    /** Reads the impulse file and installs it in the effect (the effect swaps its engine itself,
        never under the tree lock). False when the file is no usable impulse. */
    virtual bool LoadImpulse(Element& effect, const Path& file) = 0;

    /** Keygroup: its oscillators; synth element: its child synth elements; else none. */
    [[nodiscard]] virtual std::vector<std::shared_ptr<Element>> PurgeChildren(Element& element) = 0;
    /** The oscillator's purge operation; true when its state changed. */
    virtual bool SetPurged(Element& oscillator, bool purge) = 0;
    [[nodiscard]] virtual bool IsPurged(const Element& element) const = 0;

    /** Sets the synth element's "OutputName" parameter. */
    virtual void SetOutputName(Element& synthElement, const String& name) = 0;
    /** Its "OutputName" parameter's text. Any thread. */
    [[nodiscard]] virtual String GetOutputName(const Element& synthElement) const = 0;
    /** Makes the parent route its children afresh when it is prepared and has output 0. Called
        under the parent's lock. */
    virtual void ReapplyOutput(Element& parent) = 0;

    /** What sampleInfo shows of an oscillator's loaded sample (frames and Hz as stored). */
    struct SampleInfo
    {
        String name;
        int type = 0;
        int channels = 0;
        std::uint64_t frames = 0;
        int bits = 0;
        float sampleRate = 0.0f;
        float tempo = 0.0f;
        int baseNote = 0;
        int fineTune = 0;
        std::uint64_t start = 0, end = 0;
        bool looped = false;
        std::uint64_t loopStart = 0, loopEnd = 0;
    };

    /** The loop-lab data of a loop oscillator. */
    struct LoopInfo
    {
        std::uint32_t loopStart = 0, loopEnd = 0;
        std::uint32_t bars = 0, beats = 0, numerator = 0, denominator = 0;
        bool synced = false;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> slices; // start, length (frames)
        float sampleRate = 0.0f; // of the loaded sample; 0 when none is loaded
    };

    /** The loaded sample's facts; nothing when the element is no sample oscillator, has no loaded
        sample, or its locks are busy (only tried: the script's thread never waits). */
    [[nodiscard]] virtual std::optional<SampleInfo> GetSampleInfo(const Element& oscillator) = 0;
    /** The loop data; nothing for other elements and oscillators without loop data. Script thread. */
    [[nodiscard]] virtual std::optional<LoopInfo> GetLoopInfo(const Element& oscillator) = 0;

    /** The path of the nearest program above the element; "" when it is in none. */
    [[nodiscard]] virtual String GetProgramPath(const Element& element) const = 0;

    /** Searches the soundbank's sample folder of the program holding the processor ("Sounds",
        "Samples" of its volume's manifest); the empty path when there is none. */
    [[nodiscard]] virtual Path GetSoundbankSampleFolder(const Element& processor) const = 0;
};

} // namespace qel
