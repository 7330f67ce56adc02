#include "import/SampleProgram.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "engine/element/ConnectionRequest.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/oscillators/sample/SampleBasedOscillator.h"
#include "engine/oscillators/synth/Oscillator.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleException.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleReader.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"

namespace qel
{

namespace
{

std::uint32_t SampleProgramWordLE(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept
{
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

float SampleProgramFloatLE(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept
{
    return std::bit_cast<float>(SampleProgramWordLE(bytes, offset));
}

void SetNamedString(Element& element, const char* parameter, const String& value)
{
    if (const auto id = element.GetParameterIdByName(parameter); id != 0)
        element.SetStringParameter(id, value);
}

void SetNamedBool(Element& element, const char* parameter, bool value)
{
    if (const auto id = element.GetParameterIdByName(parameter); id != 0)
        element.SetBoolParameter(id, value);
}

void SetNamedFloat(Element& element, const char* parameter, float value)
{
    if (const auto id = element.GetParameterIdByName(parameter); id != 0)
        element.SetFloatParameter(id, value);
}

void SampleProgramConnect(Element& element, const char* name, const char* destination, const char* source, float ratio)
{
    ConnectionRequest request;
    request.name = name;
    request.parameterId = element.GetParameterIdByName(destination);
    request.sourcePath = source;
    request.ratio = ratio;
    if (request.parameterId != 0)
        element.AddParameterConnection(request, false);
}

struct ReaderDeleter
{
    void operator()(SampleReader* reader) const { delete reader; }
};

} // namespace

std::optional<StretchSettings> ReadStretchSettings(std::span<const std::uint8_t> record) noexcept
{
    if (record.size() < StretchSettings::recordBytes || SampleProgramWordLE(record, 0) != StretchSettings::magic ||
        SampleProgramWordLE(record, 4) != StretchSettings::version)
        return std::nullopt;
    StretchSettings settings;
    settings.solo = SampleProgramWordLE(record, 8) != 0;
    settings.adaptiveWindowMillis = SampleProgramFloatLE(record, 12);
    settings.transientSensitivity = SampleProgramFloatLE(record, 16);
    settings.tempo = SampleProgramFloatLE(record, 20);
    return settings;
}

const char* ChooseSampleProgramOscillator(const SampleProperties& properties) noexcept
{
    const bool sliced = ! properties.GetLoopData().empty() && properties.IsLoopDataFirst();
    const bool metered = properties.HasMeter() && properties.GetStretchData().empty();
    return sliced || metered ? "RavoDadOscillator" : "OmegaOscillator";
}

int SampleProgramBaseNote(const SampleProperties& properties) noexcept
{
    return std::min<int>(properties.GetRootKey(), 127);
}

Program* CreateSampleProgram(const Path& path)
{
    const std::unique_ptr<SampleReader, ReaderDeleter> reader(path.CreateSampleReader());
    if (reader == nullptr)
        return nullptr;

    try
    {
        const SampleProperties properties = reader->GetProperties();
        const auto& factory = ElementFactory::Instance();

        auto program = std::make_unique<Program>();
        SetNamedString(*program, "DisplayName", path.GetFileName());
        program->SetLoopProgram(true);

        auto layer = std::make_shared<Layer>("Layer");
        SetNamedString(*layer, "DisplayName", "Layer");
        program->AddLayer(layer);

        const char* type = ChooseSampleProgramOscillator(properties);
        const bool slicer = std::strcmp(type, "RavoDadOscillator") == 0;
        auto keygroup = std::make_shared<Keygroup>("RavoDad");
        SetNamedString(*keygroup, "DisplayName", "RavoDad");
        layer->AddKeygroup(keygroup);

        // A type the registry does not know yet falls back to the sample player.
        auto oscillator = std::dynamic_pointer_cast<Oscillator>(factory.Create(type));
        if (oscillator == nullptr)
            oscillator = std::dynamic_pointer_cast<Oscillator>(factory.Create("SamplePlayer"));
        if (oscillator == nullptr)
            return nullptr;
        oscillator->SetBaseNote(SampleProgramBaseNote(properties));

        if (slicer)
            SetNamedBool(*oscillator, "AutoPlay", true);
        else if (const auto settings = ReadStretchSettings(properties.GetStretchData()))
        {
            SetNamedBool(*oscillator, "SoloMode", settings->solo);
            SetNamedFloat(*oscillator, "AdaptiveWindowMillis", settings->adaptiveWindowMillis);
            SetNamedFloat(*oscillator, "TransientSensitivity", settings->transientSensitivity);
            SetNamedFloat(*oscillator, "Tempo", settings->tempo);
        }

        keygroup->SetOscillator(oscillator);
        if (auto* sampled = dynamic_cast<SampleBasedOscillator*>(oscillator.get()))
            sampled->SetSamplePath(path.GetString());

        SampleProgramConnect(*oscillator, "PitchBendMod", "Pitch", "@PitchBend", 2.0f);
        keygroup->AddControlSignalSource(DAHDSR::CreateWithLegacyDefaults("Amp. Env"));
        SampleProgramConnect(*keygroup, "AmpEnvMod", "Gain", "Amp. Env", 1.0f);
        return program.release();
    }
    catch (const SampleException&)
    {
        return nullptr;
    }
}

} // namespace qel
