#pragma once

#include "vfs/Path.h"

namespace qel
{

class ElementSaveContext;
class WaveTableOscillator;

/** The Wavetable oscillator's collect step (WaveTableOscillator::SetCollectStep), by the rules
    every sample-naming element follows (sample_collection): the table file is copied into the
    save's copy folder under a name unique within the save, completely or not at all; the path
    in the copy folder is returned only after a complete copy, a failed copy is reported on the
    oscillator and gives the empty path. Saving thread. */
[[nodiscard]] Path CollectWavetable(WaveTableOscillator& oscillator, const Path& table, ElementSaveContext& context);

/** Installs CollectWavetable as the oscillator's collect step. Once, at start-up. */
void InstallWavetableCollection();

} // namespace qel
