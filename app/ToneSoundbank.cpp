#include "app/ToneSoundbank.h"

#include <tinyxml2.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "app/ProgramDocument.h"
#include "engine/oscillators/sample/SampleBasedOscillator.h"
#include "engine/oscillators/synth/Oscillator.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleWriter.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "foundation/DefaultOutputStream.h"
#include "script/ScriptProcessor.h"
#include "vfs/ContainerManifest.h"
#include "vfs/QelFS2Builder.h"

namespace qel
{

namespace
{

struct Tone
{
    int rootKey;
    int lowKey;
    int highKey;
};

constexpr Tone toneBankTones[] = { { 48, 0, 59 }, { 60, 60, 71 }, { 72, 72, 127 } };
constexpr float toneBankRate = 48000.0f;

bool WriteToneFile(const juce::File& file, int rootKey)
{
    const std::uint32_t frames = 24000;
    const double frequency = 440.0 * std::pow(2.0, (rootKey - 69) / 12.0);
    SampleProperties properties;
    properties.SetChannelCount(1);
    properties.SetFrameCount(frames);
    properties.SetBitsPerSample(16);
    properties.SetSampleRate(toneBankRate);
    std::vector<float> values(frames);
    for (std::uint32_t k = 0; k < frames; ++k)
    {
        // A struck tone: quick decay so the release is not needed to end it.
        const double envelope = std::exp(-3.0 * k / frames);
        values[k] = static_cast<float>(0.5 * envelope * std::sin(2.0 * std::numbers::pi * frequency * k / toneBankRate));
    }
    juce::MemoryOutputStream memory;
    {
        DefaultOutputStream out(&memory, false);
        auto writer = SampleWriter::Create(&out, SampleWriter::wavFormat, SampleWriterOptions {});
        if (writer == nullptr || ! writer->WriteHeader(properties) || ! writer->WriteFrames(values.data(), values.size(), 0) ||
            ! writer->Finish())
            return false;
    }
    return file.replaceWithData(memory.getData(), memory.getDataSize());
}

std::string ProgramDocument(const juce::String& volumeName, const char* scriptText)
{
    auto program = std::make_shared<Program>();
    program->SetName("Program"); // the part finds its script module at "Program/EventProcessor0"
    auto layer = std::make_shared<Layer>("Layer");
    program->AddLayer(layer);
    for (const Tone& tone : toneBankTones)
    {
        auto keygroup = std::make_shared<Keygroup>(String(("Tone " + std::to_string(tone.rootKey)).c_str()));
        keygroup->SetLowKey(tone.lowKey);
        keygroup->SetHighKey(tone.highKey);
        auto player = std::dynamic_pointer_cast<SampleBasedOscillator>(ElementFactory::Instance().Create("SamplePlayer"));
        if (player == nullptr)
            return {};
        player->SetBaseNote(tone.rootKey);
        player->SetSamplePath(String(("$" + volumeName + "/Samples/tone" + juce::String(tone.rootKey) + ".wav").toRawUTF8()));
        keygroup->SetOscillator(player);
        layer->AddKeygroup(keygroup);
    }
    auto script = std::make_shared<ScriptProcessor>();
    program->AddEventProcessor(script);
    // The processor stores its own script (with its widgets' values and saved state).
    if (! script->SetScript(String(scriptText)))
        return {};

    return WriteProgramDocument(*program);
}

} // namespace

bool ToneSoundbank::Write(const juce::File& container, std::string& error, const char* scriptText)
{
    const juce::File folder = juce::File::createTempFile("tonebank");
    if (! folder.createDirectory())
    {
        error = "cannot create the staging folder";
        return false;
    }
    const auto cleanUp = [&folder] { (void) folder.deleteRecursively(); };

    const juce::File samples = folder.getChildFile("Samples");
    const juce::File presets = folder.getChildFile("Presets");
    (void) samples.createDirectory();
    (void) presets.createDirectory();
    for (const Tone& tone : toneBankTones)
        if (! WriteToneFile(samples.getChildFile("tone" + juce::String(tone.rootKey) + ".wav"), tone.rootKey))
        {
            error = "cannot write a tone";
            cleanUp();
            return false;
        }
    const std::string program = ProgramDocument(container.getFileName(), scriptText);
    if (program.empty() || ! presets.getChildFile("Piano.qelp").replaceWithText(juce::String::fromUTF8(program.c_str())))
    {
        error = "cannot write the program";
        cleanUp();
        return false;
    }
    const std::string manifest =
        ContainerManifest::BuildFile("<Manifest><Main><ContentVersion>1.0</ContentVersion></Main>"
                                    "<Sounds><Samples>Samples</Samples></Sounds></Manifest>");
    if (! folder.getChildFile(ContainerManifest::fileName).replaceWithData(manifest.data(), manifest.size()))
    {
        error = "cannot write the manifest";
        cleanUp();
        return false;
    }
    (void) container.getParentDirectory().createDirectory();
    const bool built = fs2::Builder::Build(folder, container, fs2::Builder::Options {}, error);
    cleanUp();
    return built;
}

} // namespace qel
