#pragma once

#include <optional>

#include "vfs/Path.h"

namespace qel
{

class Program;
class ElementLoadListener;
struct PresetInfo;
struct KeygroupInfo;

/** The legacy preset file at path ("mult", version 5) as a new detached program, or null when it
    is not one (program loading then goes on). The caller owns the result. Loading thread. */
[[nodiscard]] Program* LoadLegacyPreset(const Path& path, bool streaming, ElementLoadListener* listener);

/** The preset's program, named by the file's name without extension, built like a legacy multi:
    one layer per layer record with zones, up to four insert effects, no program filter. Every
    element created is reported to the listener (may be null). */
[[nodiscard]] Program* ConvertLegacyPreset(const Path& path, const PresetInfo& preset, bool streaming,
                                           ElementLoadListener* listener);

/** The bank folder of a preset: the nearest folder above it (or itself) whose extension begins
    with ".TXb" in any letter case, else the top of its path. */
[[nodiscard]] Path FindLegacyBankRoot(const Path& presetPath);

/** The sample path of a zone: its first sample group's references (one file, or "*a.wav*b.wav"
    for a sample split over several) in their folder below bankRoot/"Presets". Folders never climb
    above the bank root; an absolute reference outside it, or a zone without references, gives
    nothing. */
[[nodiscard]] std::optional<Path> LegacyPresetSamplePath(const KeygroupInfo& zone, const Path& bankRoot);

/** Installs the preset loading into program loading when none is set. Start-up, message thread. */
void InstallLegacyPresetImporter();

} // namespace qel
