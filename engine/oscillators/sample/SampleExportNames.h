#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vfs/Path.h"

namespace qel
{

/** The files an exported sample is written to. */
struct SampleExportNames
{
    /** The name the caller gets back: the single file, or the folder / "*a.wav*b.wav" list. */
    Path target;
    /** The files written: the single file, or one per part of a multi-file sample. */
    std::vector<Path> files;
};

/** The names an export to target writes, by the export's rules:
    - a single file named "<n>?<name>" becomes "<name>_<n>" (n read as an unsigned number);
    - a multi-file sample's parts are the "*" list of the target's name ("*a.wav*b.wav"), or the
      target's name + "." + the short speaker name of each channel of the layout of that many
      channels ("piano.L", "piano.R");
    - with forceWav a sound-file extension (.wav, .wave, .aiff, .aif, .snd, .sd2) becomes ".wav"
      and any other name gets ".wav" appended ("x.flac" -> "x.flac.wav").
    Every file lies in the target's folder: nothing when a name is "", "." or ".." or holds a
    separator, or when a "*" list does not give one part per channel group (the channels must
    share out evenly). Any thread. */
[[nodiscard]] std::optional<SampleExportNames> MakeSampleExportNames(const Path& target, bool multiFile,
                                                                     std::uint32_t channels, bool forceWav);

/** name with the forced-WAV rule above. Any thread. */
[[nodiscard]] String ForceWavName(const String& name);

} // namespace qel
