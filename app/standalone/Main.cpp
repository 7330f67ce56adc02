#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <string>

#include "ElementTypeCheck.h"
#include "PianoLifecycle.h"
#include "StandalonePianoFactory.h"
#include "app/MyPluginPluginDefinition.h"
#include "app/ToneSoundbank.h"
#include "app/ui/DrawingUtilities.h"
#include "app/ui/MyPluginUI.h"
#include "effects/delay-reverb/DelayReverbElementTypes.h"
#include "effects/dynamics/DynamicsElementTypes.h"
#include "effects/drive/DriveElementTypes.h"
#include "effects/filters/FilterElementTypes.h"
#include "effects/modulation/ModulationElementTypes.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/events/EventElementTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sequencers/SequencerElementTypes.h"
#include "engine/synth/SynthElementTypes.h"
#include "engine/units/UnitElementTypes.h"
#include "plugin/standalone/Application.h"
#include "script/ScriptElementTypes.h"

// The program's entry: registers the element types it links, the sample file readers and the
// implicit modulation sources, installs the piano's plugin factory (the plugin's set-up installs
// the synth tree's side of the script API), then hands the toolkit the application factory and
// runs its main loop.
int main(int argc, char* argv[])
{
    qel::RegisterBuiltInElementTypes({ &qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                       &qel::RegisterSynthOscillatorTypes, &qel::RegisterSampleOscillatorTypes,
                                       &qel::RegisterModulationElementTypes, &qel::RegisterEventElementTypes, &qel::RegisterSequencerElementTypes,
                                       &qel::RegisterUnitElementTypes,
                                       &qel::RegisterScriptElementTypes, &qel::RegisterDelayReverbElementTypes,
                                       &qel::RegisterDriveElementTypes, &qel::RegisterModulationEffectTypes, &qel::RegisterDynamicsElementTypes,
                                       &qel::RegisterFilterElementTypes });
    qel::InstallSampleReaderHooks();
    qel::InstallModulationSources();

    if (argc == 2 && juce::String(argv[1]) == "--check-element-types")
        return qel::CheckElementTypes();

    // The build writes the generated tone soundbank beside the program this way.
    if (argc == 3 && juce::String(argv[1]) == "--write-tone-soundbank")
    {
        std::string error;
        if (qel::ToneSoundbank::Write(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]), error))
            return 0;
        std::cerr << "cannot write the tone soundbank: " << error << "\n";
        return 1;
    }

    static qel::StandalonePianoFactory factory;
    qel::PluginFactory::Install(&factory);
    // The product's name, channels and editor size, and the piano's editor for its window.
    qel::MyPluginPluginDefinition::Install();
    qel::MyPluginUI::InstallAsEditor();
    // "--layout=<ipad|iphone667|...|WxH>" picks the editor's layout instead of the display's.
    for (int i = 1; i < argc; ++i)
        if (const juce::String argument(argv[i]); argument.startsWith("--layout="))
            qel::DrawingUtilities::SetLayoutOverride(argument.fromFirstOccurrenceOf("=", false, false));

    static qel::PianoLifecycle lifecycle;
    qel::Application::SetLifecycle(&lifecycle);
    juce::JUCEApplicationBase::createInstance = &qel::Application::Create;
    const int result = juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));

    qel::Application::SetLifecycle(nullptr);
    qel::PluginFactory::Install(nullptr);
    qel::PluginDefinition::Install(nullptr);
    return result;
}
