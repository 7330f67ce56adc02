/*
 * Wraps a single sample file in a playable program. CreateSampleProgram reads the sample's
 * properties, chooses an oscillator type from them and builds program, layer, keygroup and
 * oscillator from the outside in. The stretch record is decoded only when the slicer was not
 * chosen. Modulation is connected by name at the end, and a SampleException on the way turns into
 * a null result.
 */
#include "import/SampleProgram.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "engine/element/Element.h"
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
#include "import/NamedParameters.h"

namespace qel
{

namespace
{

// Puts the word together byte by byte, so alignment and the machine's byte order do not matter: 01
// 02 00 00 gives 1 + 2 * 256 = 513. The caller must make sure that four bytes exist from offset
// on.
std::uint32_t SampleProgramWordLE(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept
{
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

float SampleProgramFloatLE(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept
{
    return std::bit_cast<float>(SampleProgramWordLE(bytes, offset));
}

struct ReaderDeleter
{
    void operator()(SampleReader* reader) const { delete reader; }
};

} // namespace

std::optional<StretchSettings> ReadStretchSettings(std::span<const std::uint8_t> record) noexcept
{
    // The size test stands first because || stops there; only after it are the fixed offsets, up
    // to byte 23, in range. Bytes past the record's end are ignored.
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
    // Both results are string literals, so the pointer stays valid; callers compare the text, not
    // the address.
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

        // Held in a unique_ptr until release() at the end, so an early return or an exception
        // frees the partly built tree.
        auto program = std::make_unique<Program>();
        named_parameters::SetString(*program, "DisplayName", path.GetFileName());
        program->SetLoopProgram(true);

        auto layer = std::make_shared<Layer>("Layer");
        named_parameters::SetString(*layer, "DisplayName", "Layer");
        program->AddLayer(layer);

        const char* type = ChooseSampleProgramOscillator(properties);
        // Taken from the chosen name and not from the object created below, so falling back to the
        // sample player does not change which settings branch runs.
        const bool slicer = std::strcmp(type, "RavoDadOscillator") == 0;
        auto keygroup = std::make_shared<Keygroup>("RavoDad");
        named_parameters::SetString(*keygroup, "DisplayName", "RavoDad");
        layer->AddKeygroup(keygroup);

        // A type the registry does not know yet falls back to the sample player.
        auto oscillator = std::dynamic_pointer_cast<Oscillator>(factory.Create(type));
        if (oscillator == nullptr)
            oscillator = std::dynamic_pointer_cast<Oscillator>(factory.Create("SamplePlayer"));
        if (oscillator == nullptr)
            return nullptr;
        oscillator->SetBaseNote(SampleProgramBaseNote(properties));

        // For the other types, a missing or refused stretch record leaves the oscillator's own
        // values in place.
        if (slicer)
            named_parameters::SetBool(*oscillator, "AutoPlay", true);
        else if (const auto settings = ReadStretchSettings(properties.GetStretchData()))
        {
            named_parameters::SetBool(*oscillator, "SoloMode", settings->solo);
            named_parameters::SetFloat(*oscillator, "AdaptiveWindowMillis", settings->adaptiveWindowMillis);
            named_parameters::SetFloat(*oscillator, "TransientSensitivity", settings->transientSensitivity);
            named_parameters::SetFloat(*oscillator, "Tempo", settings->tempo);
        }

        keygroup->SetOscillator(oscillator);
        // Done through a cast because the factory returns a general oscillator, and only
        // sample-based ones take a path.
        if (auto* sampled = dynamic_cast<SampleBasedOscillator*>(oscillator.get()))
            sampled->SetSamplePath(path.GetString());

        named_parameters::Connect(*oscillator, "PitchBendMod", "Pitch", "@PitchBend", 2.0f);
        keygroup->AddControlSignalSource(DAHDSR::CreateWithLegacyDefaults("Amp. Env"));
        // The source is found by name, so this text has to stay equal to the name given to the
        // envelope in the line above.
        named_parameters::Connect(*keygroup, "AmpEnvMod", "Gain", "Amp. Env", 1.0f);
        return program.release();
    }
    catch (const SampleException&)
    {
        return nullptr;
    }
}

} // namespace qel
