#include "InstrumentTestSupport.h"

#include "engine/element/ElementModelTypes.h"
#include "engine/element/Engine.h"
#include "engine/element/RenderContext.h"
#include "engine/events/EventElementTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleWriter.h"
#include "engine/sample/StreamingEngine.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/KeygroupOscillator.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "engine/synth/Synth.h"
#include "engine/synth/SynthElementTypes.h"
#include "engine/units/UnitElementTypes.h"
#include "foundation/DefaultOutputStream.h"
#include "plugin/bus/BufferSet.h"
#include "support/AllocationCounter.h"
#include "vfs/VFSHolder.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace qel::test
{

void RegisterInstrumentTypes()
{
    static const bool once = [] {
        RegisterBuiltInElementTypes({ &RegisterElementModelTypes, &RegisterSynthElementTypes,
                                      &RegisterSynthOscillatorTypes, &RegisterSampleOscillatorTypes,
                                      &RegisterModulationElementTypes, &RegisterEventElementTypes,
                                      &RegisterUnitElementTypes });
        InstallSampleReaderHooks();
        InstallModulationSources();
        VFSHolder::GetInstance().MountNativeRoot();
        return true;
    }();
    (void) once;
}

//==================================================================================================
// Samples

float SineSample::ValueAt(std::uint32_t frame) const
{
    const double value = amplitude * std::sin(2.0 * std::numbers::pi * frequency * frame / sampleRate + phase);
    if (floatData)
        return static_cast<float>(value);
    // What the 16-bit writer stores, read back at 2^-15.
    const float scaled = std::nearbyint(static_cast<float>(value) * 32768.0f);
    return std::clamp(scaled, -32768.0f, 32767.0f) / 32768.0f;
}

SampleFolder::SampleFolder()
    : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getChildFile("qel_instrument_" + juce::Uuid().toString()))
{
    RegisterInstrumentTypes();
    if (! folder.createDirectory())
        throw std::runtime_error("cannot create the sample folder");
}

SampleFolder::~SampleFolder()
{
    folder.deleteRecursively();
}

std::string SampleFolder::WriteSine(const char* name, const SineSample& sine) const
{
    SampleProperties properties;
    properties.SetChannelCount(sine.channels);
    properties.SetFrameCount(sine.frames);
    properties.SetBitsPerSample(sine.floatData ? 32 : 16);
    properties.SetFloatingPoint(sine.floatData);
    properties.SetSampleRate(sine.sampleRate);
    properties.SetPlaybackOptions(sine.options);

    std::vector<float> values(static_cast<std::size_t>(sine.frames) * sine.channels);
    for (std::uint32_t k = 0; k < sine.frames; ++k)
    {
        const double value =
            sine.amplitude * std::sin(2.0 * std::numbers::pi * sine.frequency * k / sine.sampleRate + sine.phase);
        for (std::uint32_t c = 0; c < sine.channels; ++c)
            values[static_cast<std::size_t>(k) * sine.channels + c] = static_cast<float>(value);
    }

    juce::MemoryOutputStream memory;
    {
        DefaultOutputStream out(&memory, false);
        auto writer = SampleWriter::Create(&out, SampleWriter::wavFormat, SampleWriter::Options::WithPlaybackData());
        if (writer == nullptr || ! writer->WriteHeader(properties) ||
            ! writer->WriteFrames(values.data(), values.size(), 0) || ! writer->Finish())
            throw std::runtime_error("cannot write the sample");
    }
    const juce::File file = folder.getChildFile(name);
    if (! file.replaceWithData(memory.getData(), memory.getDataSize()))
        throw std::runtime_error("cannot save the sample");
    return file.getFullPathName().toStdString();
}

//==================================================================================================
// Program text

std::string MakeStateXml(const ProgramSpec& spec)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("QEL4");
    document.InsertEndChild(root);

    tinyxml2::XMLElement* engine = root->InsertNewChildElement("Engine");
    engine->SetAttribute("Name", "");
    engine->SetAttribute("GlobalTune", static_cast<double>(spec.globalTune));

    tinyxml2::XMLElement* synth = engine->InsertNewChildElement("Synth");
    synth->SetAttribute("Name", "qel");
    tinyxml2::XMLElement* children = synth->InsertNewChildElement("Children");

    tinyxml2::XMLElement* part = children->InsertNewChildElement("Part");
    part->SetAttribute("Name", "Part");
    part->SetAttribute("MidiChannel", 0);
    part->SetAttribute("MidiInput", 0);
    part->SetAttribute("Streaming", spec.streaming ? 1 : 0);
    part->SetAttribute("CoarseTune", spec.partCoarseTune);
    part->SetAttribute("FineTune", spec.partFineTune);

    tinyxml2::XMLElement* program = part->InsertNewChildElement("Program");
    program->SetAttribute("Name", "Program");
    program->SetAttribute("Streaming", spec.streaming ? 1 : 0);

    tinyxml2::XMLElement* layer = program->InsertNewChildElement("Layer");
    layer->SetAttribute("Name", "Layer 1");

    int index = 1;
    for (const Zone& zone : spec.zones)
    {
        tinyxml2::XMLElement* keygroup = layer->InsertNewChildElement("Keygroup");
        keygroup->SetAttribute("Name", ("Keygroup " + std::to_string(index++)).c_str());
        keygroup->SetAttribute("LowKey", zone.lowKey);
        keygroup->SetAttribute("HighKey", zone.highKey);
        keygroup->SetAttribute("LowVelocity", zone.lowVelocity);
        keygroup->SetAttribute("HighVelocity", zone.highVelocity);
        keygroup->SetAttribute("LowKeyFade", zone.lowKeyFade);
        keygroup->SetAttribute("HighKeyFade", zone.highKeyFade);
        keygroup->SetAttribute("LowVelocityFade", zone.lowVelocityFade);
        keygroup->SetAttribute("HighVelocityFade", zone.highVelocityFade);
        keygroup->SetAttribute("FadeCurve", static_cast<double>(zone.fadeCurve));
        keygroup->SetAttribute("TriggerMode", zone.triggerMode);

        tinyxml2::XMLElement* player = keygroup->InsertNewChildElement("Oscillators")->InsertNewChildElement("SamplePlayer");
        player->SetAttribute("Name", "Oscillator");
        player->SetAttribute("SamplePath", zone.samplePath.c_str());
        player->SetAttribute("InterpolationMode", zone.interpolationMode);
        player->SetAttribute("CoarseTune", zone.coarseTune);
        player->SetAttribute("FineTune", zone.fineTune);
        player->SetAttribute("NoteTracking", static_cast<double>(zone.noteTracking));
        player->SetAttribute("BaseNote", zone.baseNote);

        if (! zone.playbackOptions.empty())
        {
            tinyxml2::XMLDocument options;
            if (options.Parse(zone.playbackOptions.c_str()) != tinyxml2::XML_SUCCESS || options.RootElement() == nullptr)
                throw std::invalid_argument("playbackOptions is not an XML element");
            player->InsertEndChild(options.RootElement()->DeepClone(&document));
        }
    }

    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

std::string LoopOptionsXml(std::uint32_t loopStart, std::uint32_t loopEnd, int playRelease,
                           std::uint32_t crossFadeLength, int type)
{
    std::string text = "<PlaybackOptions Start=\"0\" Stop=\"0\" PlayDirection=\"0\" PlayRelease=\"" +
                       std::to_string(playRelease) + "\"><Loop Start=\"" + std::to_string(loopStart) + "\" End=\"" +
                       std::to_string(loopEnd) + "\" Type=\"" + std::to_string(type) + "\">";
    if (crossFadeLength != 0)
        text += "<CrossFade X=\"0.5\" Y=\"0.5\" Length=\"" + std::to_string(crossFadeLength) + "\"/>";
    return text + "</Loop></PlaybackOptions>";
}

//==================================================================================================
// Host

namespace
{

constexpr Plugin::ChannelConfig stereoInstrument { ChannelSetType::Empty, ChannelSetType::Stereo };

Layer* FirstLayer(const Engine* engine)
{
    if (engine == nullptr)
        return nullptr;
    for (ProcessingElement* child : engine->GetProcessingChildren())
        if (auto* synth = dynamic_cast<Synth*>(child))
            for (BasicSynthElement* node : synth->GetChildren())
                if (auto* part = dynamic_cast<Part*>(node))
                    if (Program* program = part->GetProgram(); program != nullptr && ! program->GetLayers().empty())
                        return program->GetLayers().front();
    return nullptr;
}

} // namespace

InstrumentHost::InstrumentHost(float sampleRate, std::uint32_t maxBlock, bool streaming)
    : rate(sampleRate), maxFrames(maxBlock), streamed(streaming)
{
    RegisterInstrumentTypes();
    if (streamed)
        StreamingEngine::AddClient();
    plugin.SetEngine(std::make_shared<Engine>(String()));
    plugin.Init(static_cast<std::uint32_t>(rate), stereoInstrument, maxFrames);
    plugin.onSetAuxChannelConfig({});
}

InstrumentHost::~InstrumentHost()
{
    // The tree (and the streamed samples' uses) goes before the streaming engine may stop.
    plugin.SetEngine(nullptr);
    if (streamed)
        StreamingEngine::RemoveClient();
}

DefaultPluginBase::StateLoadResult InstrumentHost::Load(const std::string& stateXml)
{
    return plugin.LoadState(std::span<const char>(stateXml.data(), stateXml.size()), String());
}

Rendered InstrumentHost::Render(const std::vector<TimedMidi>& midi, std::uint64_t frames, std::uint32_t blockSize)
{
    RenderSetup setup;
    setup.name = "fixed";
    setup.sampleRate = rate;
    setup.blockSizes = { blockSize };
    return Render(midi, frames, setup);
}

Rendered InstrumentHost::Render(const std::vector<TimedMidi>& midi, std::uint64_t frames, const RenderSetup& setup)
{
    Rendered out;
    out.left.reserve(frames);
    out.right.reserve(frames);

    std::vector<float> left(maxFrames), right(maxFrames);
    float* table[2] { left.data(), right.data() };
    BufferSet buffers;
    buffers.main.Set(2, maxFrames, table); // sizes the entry once, outside the counted calls

    plugin.GetRenderContext().SetWaitForData(streamed);

    std::size_t next = 0;
    const auto renderBlock = [&](std::uint64_t offset, std::uint32_t n) {
        buffers.skip = false;
        buffers.main.Set(2, n, table);
        const std::uint64_t before = plugin.GetRenderContext().GetSamplePosition();
        {
            const ScopedAllocationCounter counter;
            for (; next < midi.size() && midi[next].frame < offset + n; ++next)
            {
                const TimedMidi& message = midi[next];
                plugin.onMidiDispatch(0, message.status & 0x0F, message.status & 0xF0, message.data1, message.data2,
                                      static_cast<std::int64_t>(message.frame > offset ? message.frame - offset : 0));
            }
            plugin.onProcessInPlace(buffers);
            out.allocations += counter.GetCount();
        }
        if (plugin.GetRenderContext().GetSamplePosition() == before)
            ++out.skippedBlocks;
        // A skipped block holds no audio: the host takes its buffers as silence.
        for (std::uint32_t i = 0; i < n; ++i)
        {
            out.left.push_back(buffers.skip ? 0.0f : left[i]);
            out.right.push_back(buffers.skip ? 0.0f : right[i]);
        }
    };

    ForEachBlock(setup, frames, [&](std::uint64_t offset, std::uint32_t size) {
        // A block beyond the prepared size is split, as a host must.
        for (std::uint32_t done = 0; done < size;)
        {
            const std::uint32_t n = std::min(size - done, maxFrames);
            renderBlock(offset + done, n);
            done += n;
        }
    });
    return out;
}

std::vector<SamplePlayer*> InstrumentHost::GetPlayers() const
{
    std::vector<SamplePlayer*> players;
    if (Layer* layer = GetLayer())
        for (VoiceSource* source : layer->GetKeygroups())
            if (auto* keygroup = dynamic_cast<Keygroup*>(source))
                for (KeygroupOscillator* oscillator : keygroup->GetOscillators())
                    if (auto* player = dynamic_cast<SamplePlayer*>(oscillator))
                        players.push_back(player);
    return players;
}

Layer* InstrumentHost::GetLayer() const
{
    return FirstLayer(plugin.GetEngine());
}

std::uint32_t InstrumentHost::CountVoices() const
{
    const Layer* layer = GetLayer();
    return layer == nullptr ? 0 : layer->GetActiveVoiceCount();
}

//==================================================================================================
// Measurements

namespace
{

/** |sum w[n] x[n] e^(-i omega n)| of the windowed signal. */
double Magnitude(std::span<const double> windowed, double omega)
{
    // The phasor is rotated in double and renormalised now and then so long signals stay exact.
    const std::complex<double> step = std::polar(1.0, -omega);
    std::complex<double> phasor = 1.0;
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < windowed.size(); ++n)
    {
        sum += windowed[n] * phasor;
        phasor *= step;
        if ((n & 1023) == 1023)
            phasor /= std::abs(phasor);
    }
    return std::abs(sum);
}

} // namespace

double MeasurePitch(std::span<const float> signal, double sampleRate, double expected)
{
    if (signal.size() < 2 || expected <= 0.0)
        return 0.0;

    std::vector<double> windowed(signal.size());
    const double last = static_cast<double>(signal.size() - 1);
    for (std::size_t n = 0; n < signal.size(); ++n)
        windowed[n] = signal[n] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / last));

    const auto magnitudeAtCents = [&](double cents) {
        const double frequency = expected * std::exp2(cents / 1200.0);
        return Magnitude(windowed, 2.0 * std::numbers::pi * frequency / sampleRate);
    };

    // A grid finer than the main lobe of any signal of a useful length, then a golden-section
    // search around the best point.
    constexpr double gridStep = 1.0; // cents
    double best = -150.0;
    double bestMagnitude = -1.0;
    for (double cents = -150.0; cents <= 150.0; cents += gridStep)
        if (const double m = magnitudeAtCents(cents); m > bestMagnitude)
        {
            bestMagnitude = m;
            best = cents;
        }

    double low = best - gridStep;
    double high = best + gridStep;
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    while (high - low > 0.01)
    {
        const double a = high - ratio * (high - low);
        const double b = low + ratio * (high - low);
        if (magnitudeAtCents(a) < magnitudeAtCents(b))
            low = a;
        else
            high = b;
    }
    return expected * std::exp2((low + high) / 2400.0);
}

double ToneAmplitude(std::span<const float> signal, double sampleRate, double frequency)
{
    if (signal.size() < 2)
        return 0.0;
    std::vector<double> windowed(signal.size());
    const double last = static_cast<double>(signal.size() - 1);
    double windowSum = 0.0;
    for (std::size_t n = 0; n < signal.size(); ++n)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / last);
        windowSum += w;
        windowed[n] = signal[n] * w;
    }
    return 2.0 * Magnitude(windowed, 2.0 * std::numbers::pi * frequency / sampleRate) / windowSum;
}

double CentsBetween(double measured, double expected)
{
    return 1200.0 * std::log2(measured / expected);
}

float LargestStep(std::span<const float> signal)
{
    float largest = 0.0f;
    for (std::size_t n = 1; n < signal.size(); ++n)
        largest = std::max(largest, std::abs(signal[n] - signal[n - 1]));
    return largest;
}

float Peak(std::span<const float> signal)
{
    float peak = 0.0f;
    for (const float value : signal)
        peak = std::max(peak, std::abs(value));
    return peak;
}

double Rms(std::span<const float> signal)
{
    if (signal.empty())
        return 0.0;
    double sum = 0.0;
    for (const float value : signal)
        sum += static_cast<double>(value) * value;
    return std::sqrt(sum / static_cast<double>(signal.size()));
}

std::size_t FirstAbove(std::span<const float> signal, float threshold)
{
    for (std::size_t n = 0; n < signal.size(); ++n)
        if (std::abs(signal[n]) > threshold)
            return n;
    return signal.size();
}

double KeyFrequency(double key, double tuningReference)
{
    return tuningReference * std::exp2((key - 69.0) / 12.0);
}

} // namespace qel::test
