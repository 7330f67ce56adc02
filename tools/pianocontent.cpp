// pianocontent: builds the piano's content from the control script and the fetched samples.
//
//   pianocontent presets <script.lua> <folder>
//       writes the factory presets ("1-Classic.kszpreset", ...) made from the script
//   pianocontent bank <samples-folder> <script.lua> <container>
//       decodes the samples fetched by scripts/fetch-piano-samples, generates the pedal noises
//       and the hall impulse, and packs the soundbank with its program document

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "app/PianoFactoryPresets.h"
#include "app/PianoSoundbank.h"
#include "effects/delay-reverb/DelayReverbElementTypes.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/events/EventElementTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/synth/SynthElementTypes.h"
#include "script/ScriptElementTypes.h"

namespace
{

int Usage()
{
    std::cerr << "usage: pianocontent presets <script.lua> <folder>\n"
                 "       pianocontent bank <samples-folder> <script.lua> <container>\n";
    return 2;
}

juce::File Resolve(const char* text) { return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(text)); }

bool ReadScript(const char* path, juce::String& text)
{
    const juce::File file = Resolve(path);
    if (! file.existsAsFile())
    {
        std::cerr << "pianocontent: no script " << file.getFullPathName() << "\n";
        return false;
    }
    text = file.loadFileAsString();
    return true;
}

// Leaves without running static destructors: the script host's background command thread may
// still return blocks to its pool while that pool is destroyed at exit.
[[noreturn]] void Leave(int code)
{
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(code);
}

int Run(int argc, char** argv)
{
    qel::RegisterBuiltInElementTypes({ &qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                       &qel::RegisterSampleOscillatorTypes, &qel::RegisterModulationElementTypes,
                                       &qel::RegisterEventElementTypes, &qel::RegisterScriptElementTypes,
                                       &qel::RegisterDelayReverbElementTypes });
    const std::string command = argc > 1 ? argv[1] : "";
    std::string error;
    juce::String script;
    if (command == "presets" && argc == 4)
    {
        if (! ReadScript(argv[2], script))
            return 1;
        if (qel::WritePianoFactoryPresets(script, Resolve(argv[3]), error))
            return 0;
    }
    else if (command == "bank" && argc == 5)
    {
        if (! ReadScript(argv[3], script))
            return 1;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const juce::File container = Resolve(argv[4]);
        if (qel::PianoSoundbank::Write(Resolve(argv[2]), container, script, error, &std::cout))
        {
            std::cout << "Piano soundbank: " << container.getFullPathName() << " ("
                      << container.getSize() / (1024 * 1024) << " MB, "
                      << juce::roundToInt((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0) << " s)\n";
            return 0;
        }
    }
    else
        return Usage();
    std::cerr << "pianocontent: " << error << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) { Leave(Run(argc, argv)); }
