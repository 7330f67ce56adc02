#pragma once

#include <cstdint>

#include "engine/sample/PlaybackOptions.h"

namespace tinyxml2
{
class XMLElement;
} // namespace tinyxml2

namespace qel
{

class SampleProperties;

/** The playback options an oscillator applies to its sample (start and stop frames, direction,
    what a loop does after note-off, and the loop with its cross-fade), and their XML form.

    A mix-in: the sample player, the time-stretch, pluck, granular and multi-grain oscillators
    inherit it beside their oscillator base. While "use sample options" is set (no
    "PlaybackOptions" child in the element's XML) the owner takes the options stored in the
    sample file each time the sample is installed or modified.

    XML, as the "PlaybackOptions" child of the oscillator's element:
        <PlaybackOptions Start=".." Stop=".." PlayDirection=".." [PlayRelease=".."]>
          [<Loop Start=".." End=".." Type="..">[<CrossFade X=".." Y=".." Length=".."/>]</Loop>]
        </PlaybackOptions>
    PlayRelease and Loop are written only when a loop is defined; Length is the effective
    cross-fade length (never longer than the loop start or the loop).

    Thread safety: the options are written on the message or loading thread under the owner's
    sample lock (SampleBasedOscillator::GetSampleLock); the audio thread reads them only while it
    holds that lock (tried, never waited for).
*/
class HandleSamplePlaybackOptions
{
public:
    /** Default options (Start 0, Stop 0, forward, PlayRelease 1, no loop); use-sample-options set. */
    HandleSamplePlaybackOptions() noexcept = default;
    virtual ~HandleSamplePlaybackOptions() = default;

    HandleSamplePlaybackOptions(const HandleSamplePlaybackOptions&) = delete;
    HandleSamplePlaybackOptions& operator=(const HandleSamplePlaybackOptions&) = delete;

    /** Makes the sample memory-resident; nothing in the base. Message thread. */
    virtual void LoadIntoMemory() {}

    // What the owner lets an editor change. Nothing in the engine asks; the answers are part of
    // each oscillator's description. The base allows only loops.
    [[nodiscard]] virtual bool CanEditPlayRange() const noexcept { return false; }
    [[nodiscard]] virtual bool CanEditPlayDirection() const noexcept { return false; }
    [[nodiscard]] virtual bool CanEditLoop() const noexcept { return true; }
    [[nodiscard]] virtual bool CanEditPlayRelease() const noexcept { return false; }
    [[nodiscard]] virtual bool CanEditLoopCrossFade() const noexcept { return false; }
    [[nodiscard]] virtual bool CanEditLoopWhileStretching() const noexcept { return false; }

    //==============================================================================================
    // Options. Message or loading thread, under the owner's sample lock.

    [[nodiscard]] const PlaybackOptions& GetPlaybackOptions() const noexcept { return options; }
    [[nodiscard]] PlaybackOptions& GetPlaybackOptions() noexcept { return options; }
    void SetPlaybackOptions(const PlaybackOptions& newOptions) { options = newOptions; }

    /** True while the options come from the sample file rather than from the element's XML. */
    [[nodiscard]] bool UsesSampleOptions() const noexcept { return useSampleOptions; }
    void SetUsesSampleOptions(bool fromSample) noexcept { useSampleOptions = fromSample; }

    /** Copies the options stored with the sample; the caller checks UsesSampleOptions first. */
    void CopyOptionsFromSample(const SampleProperties& properties);

    //==============================================================================================
    // XML. Message or loading thread.

    /** Appends the "PlaybackOptions" child to element, unless the options come from the sample
        and force is false. */
    void SavePlaybackOptions(tinyxml2::XMLElement& element, bool force) const;

    /** Reads the "PlaybackOptions" child of element. Without one: use-sample-options is set and
        the options keep their values. With one: use-sample-options is cleared and the options are
        read over the defaults (absent attributes read 0; PlayRelease stays 1 without a loop; a
        cross-fade longer than maxCrossFadeLength is shortened to it). */
    void LoadPlaybackOptions(const tinyxml2::XMLElement& element);

    /** The longest cross-fade read from XML, in frames (about 87 s at 48 kHz). The gain tables
        are built when the options are read, before any sample bounds the loop, so a document
        must not be able to ask for tables of billions of entries. */
    static constexpr std::uint32_t maxCrossFadeLength = 1u << 22;

private:
    PlaybackOptions options;
    bool useSampleOptions = true;
};

} // namespace qel
