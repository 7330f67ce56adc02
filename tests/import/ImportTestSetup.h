#pragma once

#include "engine/element/ElementModelTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/synth/SynthElementTypes.h"
#include "effects/filters/FilterElementTypes.h"
#include "vfs/VFSHolder.h"

namespace qel::test
{

/** What an imported program needs to be built and played, once per test program: the element
    types it may hold, the sample readers, the implicit modulation sources and the native volume. */
inline void InstallImportTestTypes()
{
    static const bool once = [] {
        RegisterBuiltInElementTypes({ &RegisterElementModelTypes, &RegisterSynthElementTypes,
                                      &RegisterSynthOscillatorTypes, &RegisterSampleOscillatorTypes,
                                      &RegisterModulationElementTypes, &RegisterFilterElementTypes });
        InstallSampleReaderHooks();
        InstallModulationSources();
        VFSHolder::GetInstance().MountNativeRoot();
        return true;
    }();
    (void) once;
}

} // namespace qel::test
