/*
 * Builds a small instrument in memory, a single chain from the engine down to one sample player,
 * and prints the XML that saving it gives. The test holds no expectations: its result is the text
 * on standard output, to be read by eye.
 */
#include "engine/element/ElementModelTypes.h"
#include "engine/element/Engine.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "engine/synth/Synth.h"
#include "engine/synth/SynthElementTypes.h"
#include "engine/element/ElementSaveContext.h"
#include "vfs/VFSHolder.h"
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <iostream>

using namespace qel;
TEST(Explore, Dump)
{
    RegisterBuiltInElementTypes({ &RegisterElementModelTypes, &RegisterSynthElementTypes, &RegisterSynthOscillatorTypes, &RegisterSampleOscillatorTypes, &RegisterModulationElementTypes });
    InstallSampleReaderHooks();
    InstallModulationSources();
    auto engine = std::make_shared<Engine>(String());
    auto synth = std::make_shared<Synth>();
    auto part = std::make_shared<Part>(0, 0, true);
    auto program = std::make_shared<Program>();
    auto layer = std::make_shared<Layer>(String());
    auto kg = std::make_shared<Keygroup>();
    auto sp = std::make_shared<SamplePlayer>();
    sp->SetSamplePath("/tmp/x.wav");
    // The chain is joined from the innermost element outwards, so each parent receives a child
    // that already holds its own.
    kg->AddOscillator(sp);
    layer->AddKeygroup(kg);
    program->AddLayer(layer);
    part->SetProgram(program);
    synth->AddPart(part);
    engine->AddProcessingChild(synth);
    tinyxml2::XMLDocument doc;
    auto* root = doc.NewElement("QEL4");
    // NewElement only allocates the node from the document; until it is inserted here, Print would
    // not reach it.
    doc.InsertEndChild(root);
    ElementSaveContext ctx;
    engine->SaveToXml(*root, ctx);
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStr points into the printer's own buffer, so the printer must outlive this use.
    std::cout << printer.CStr() << std::endl;
}
