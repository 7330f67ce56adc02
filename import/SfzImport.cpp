#include "import/SfzImport.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementLoadListener.h"
#include "engine/events/Dimension.h"
#include "engine/events/DimensionNode.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleRef.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "foundation/Decibels.h"
#include "foundation/InputStream.h"
#include "foundation/MidiNames.h"
#include "import/NamedParameters.h"
#include "import/ProgramImport.h"

namespace qel
{

namespace
{

std::mutex sampleFoldersLock;
std::vector<Path>& SampleFolders()
{
    static std::vector<Path> folders;
    return folders;
}

const std::string* Find(const SfzOpcodes& table, const char* name)
{
    const auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second;
}

int ReadInt(const std::string& text)
{
    return String(text.c_str()).ToInt();
}

float ReadFloat(const std::string& text)
{
    return String(text.c_str()).ToFloat();
}

// A number, else a note name with C4 = 60.
std::optional<int> ReadNote(const std::string& text)
{
    bool ok = false;
    const String value(text.c_str());
    const int number = value.ToInt(&ok);
    if (ok)
        return number;
    int note = 0;
    if (MidiNoteFromName(value, note, 4))
        return note;
    return std::nullopt;
}

using named_parameters::Connect;
using named_parameters::SetFloat;
using named_parameters::SetInt;
using named_parameters::SetString;

int GetInt(const Element& element, const char* name)
{
    const auto id = element.GetParameterIdByName(name);
    return id != 0 ? element.GetIntParameter(id) : 0;
}

float FloatOr(const SfzOpcodes& region, const char* name, float absent)
{
    const auto* text = Find(region, name);
    return text != nullptr ? ReadFloat(*text) : absent;
}

void SetKeys(Keygroup& keygroup, SamplePlayer& player, const SfzOpcodes& region)
{
    for (const auto& [opcode, parameter] : {std::pair{"lokey", "LowKey"}, std::pair{"hikey", "HighKey"}})
    {
        const auto* text = Find(region, opcode);
        const int note = text != nullptr ? ReadNote(*text).value_or(0) : 0;
        SetInt(keygroup, parameter, note >= 0 ? note : 127);
    }
    if (const auto* text = Find(region, "key"))
    {
        const int note = ReadNote(*text).value_or(0);
        SetInt(keygroup, "LowKey", note);
        SetInt(keygroup, "HighKey", note);
        SetInt(player, "BaseNote", note);
    }
    const auto* low = Find(region, "lovel");
    SetInt(keygroup, "LowVelocity", std::max(low != nullptr ? ReadInt(*low) : 1, 1));
    const auto* high = Find(region, "hivel");
    SetInt(keygroup, "HighVelocity", high != nullptr ? ReadInt(*high) : 0);
}

// A release decay of 0 dB/s or less has no finite time: such a value counts as absent.
std::optional<float> ReleaseDecay(const SfzOpcodes& region)
{
    const auto* text = Find(region, "rt_decay");
    if (text == nullptr)
        return std::nullopt;
    const float decibelsPerSecond = ReadFloat(*text);
    if (! (decibelsPerSecond > 0.0f))
        return std::nullopt;
    return decibelsPerSecond;
}

void SetLevelAndTrigger(Keygroup& keygroup, const SfzOpcodes& region)
{
    SetFloat(keygroup, "Gain", DecibelsToGain(FloatOr(region, "volume", 0.0f)));
    SetFloat(keygroup, "Pan", FloatOr(region, "pan", 0.0f) * 0.01f);
    if (const auto* trigger = Find(region, "trigger"))
    {
        if (*trigger == "attack")
            SetInt(keygroup, "TriggerMode", 0);
        else if (*trigger == "release")
            SetInt(keygroup, "TriggerMode", ReleaseDecay(region) ? 2 : 1);
    }
}

void SetSampleAndPitch(SamplePlayer& player, const SfzOpcodes& region)
{
    if (const auto* sample = Find(region, "sample"); sample != nullptr && ! sample->empty())
        player.LoadSample(Path(String(sample->c_str())));
    const auto* tune = Find(region, "tune");
    SetInt(player, "FineTune", tune != nullptr ? ReadInt(*tune) : 0);
    const auto* transpose = Find(region, "transpose");
    SetInt(player, "CoarseTune", transpose != nullptr ? ReadInt(*transpose) : 0);
    const auto* keytrack = Find(region, "pitch_keytrack");
    SetFloat(player, "NoteTracking", (keytrack != nullptr ? static_cast<float>(ReadInt(*keytrack)) : 0.0f) * 0.01f);
    if (const auto* center = Find(region, "pitch_keycenter"))
    {
        if (*center == "sample")
        {
            if (const auto* reference = player.GetSampleRef())
                SetInt(player, "BaseNote", std::min<int>(reference->GetProperties().GetRootKey(), 127));
        }
        else if (const auto note = ReadNote(*center))
            SetInt(player, "BaseNote", *note);
    }
}

void SetLoop(SamplePlayer& player, const SfzOpcodes& region)
{
    const auto* mode = Find(region, "loop_mode");
    if (mode == nullptr)
        return;
    PlaybackOptions options = player.GetPlaybackOptions();
    if (*mode == "no_loop")
    {
        // The sample file's own loop is cleared too: the region plays once.
        if (options.loopEnabled)
        {
            options.loopEnabled = false;
            player.ApplyPlaybackOptions(options);
        }
        return;
    }
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    if (options.loopEnabled)
    {
        start = options.loop.GetStart();
        end = options.loop.GetEnd();
    }
    if (const auto* text = Find(region, "loop_start"))
        start = ReadInt(*text);
    if (const auto* text = Find(region, "loop_end"))
        end = ReadInt(*text);
    if (! start || ! end || *start < 0 || *end < 0)
        return;
    options.loopEnabled = true;
    options.loop = SampleLoop(*mode == "one_shot" ? SampleLoop::oneShotType : SampleLoop::forwardType,
                              static_cast<std::uint32_t>(*start), static_cast<std::uint32_t>(*end));
    player.ApplyPlaybackOptions(options);
}

void SetEnvelope(Element& envelope, const SfzOpcodes& region, const std::string& prefix, bool capSustain)
{
    const auto opcode = [&](const char* stage) { return FloatOr(region, (prefix + stage).c_str(), 0.0f); };
    SetFloat(envelope, "DelayTime", opcode("delay"));
    SetFloat(envelope, "AttackTime", opcode("attack"));
    SetFloat(envelope, "HoldTime", opcode("hold"));
    SetFloat(envelope, "DecayTime", opcode("decay"));
    const float sustain = opcode("sustain") * 0.01f;
    SetFloat(envelope, "SustainLevel", capSustain ? std::min(sustain, 1.0f) : sustain);
    SetFloat(envelope, "ReleaseTime", opcode("release"));
}

struct FilterRow
{
    const char* type;
    const char* element;
    int mode;
};

constexpr FilterRow filterRows[] = {
    {"lpf_1p", "OnePole", 0},      {"hpf_1p", "OnePole", 1},      {"lpf_2p", "BiquadFilter", 1},
    {"hpf_2p", "BiquadFilter", 0}, {"bpf_2p", "BiquadFilter", 2}, {"brf_2p", "BiquadFilter", 3},
};

// Only with a cutoff: a filter type alone would close a low-pass at 0 Hz.
void AddFilter(Keygroup& keygroup, const SfzOpcodes& region)
{
    const auto* type = Find(region, "fil_type");
    const auto* cutoff = Find(region, "cutoff");
    if (type == nullptr || cutoff == nullptr)
        return;
    const auto row =
        std::find_if(std::begin(filterRows), std::end(filterRows), [&](const FilterRow& r) { return *type == r.type; });
    if (row == std::end(filterRows))
        return;
    auto filter = std::dynamic_pointer_cast<ProcessingElement>(ElementFactory::Instance().Create(row->element));
    if (filter == nullptr)
        return;
    filter->SetName("Filter");
    SetInt(*filter, "Mode", row->mode);
    if (std::string_view(row->element) == "BiquadFilter")
    {
        const float gain = DecibelsToGain(FloatOr(region, "resonance", 0.0f));
        SetFloat(*filter, "Q", std::clamp((2.0f * gain - 1.0f) / 12.0f, 0.0f, 1.0f));
    }
    SetFloat(*filter, "Freq", ReadFloat(*cutoff));
    keygroup.SetInsertEffect(filter, 0);
}

} // namespace

void SetSfzSampleFolders(std::vector<Path> folders)
{
    const std::scoped_lock scope(sampleFoldersLock);
    SampleFolders() = std::move(folders);
}

std::vector<Path> GetSfzSampleFolders()
{
    const std::scoped_lock scope(sampleFoldersLock);
    return SampleFolders();
}

std::shared_ptr<Keygroup> ImportSfzRegion(const SfzOpcodes& region)
{
    auto keygroup = std::dynamic_pointer_cast<Keygroup>(ElementFactory::Instance().Create("Keygroup"));
    if (keygroup == nullptr)
        keygroup = std::make_shared<Keygroup>("Keygroup");
    auto player = std::make_shared<SamplePlayer>();
    keygroup->SetOscillator(player);
    Connect(*player, "PitchBendMod", "Pitch", "@PitchBend", FloatOr(region, "bend_up", 0.0f) * 0.01f);

    SetKeys(*keygroup, *player, region);
    SetLevelAndTrigger(*keygroup, region);
    SetSampleAndPitch(*player, region);
    SetLoop(*player, region);

    auto amp = DAHDSR::CreateWithLegacyDefaults("Amp. Env");
    SetEnvelope(*amp, region, "ampeg_", true);
    keygroup->AddControlSignalSource(amp);
    Connect(*keygroup, "AmpEnvMod", "Gain", "Amp. Env", 1.0f);
    if (GetInt(*keygroup, "TriggerMode") == 2)
        if (const auto decay = ReleaseDecay(region))
        {
            SetFloat(*amp, "DecayCurve", -0.97f);
            SetFloat(*amp, "SustainLevel", 0.0f);
            SetFloat(*amp, "DecayTime", 60.0f / *decay);
        }

    auto pitch = std::make_shared<DAHDSR>("Pitch Env");
    SetEnvelope(*pitch, region, "pitcheg_", false);
    keygroup->AddControlSignalSource(pitch);
    Connect(*player, "PitchEnvMod", "Pitch", "$Keygroup/Pitch Env", FloatOr(region, "pitcheg_depth", 0.0f) * 0.01f);

    AddFilter(*keygroup, region);
    return keygroup;
}

Program* BuildSfzProgram(const SfzDocument& document, const Path& sfzFolder, ElementLoadListener* listener)
{
    auto program = std::make_unique<Program>();
    const std::vector<Path> allowed = GetSfzSampleFolders();
    const std::string* defaultPath = Find(document.control, "default_path");

    // One dimension per kind of layer rule: pedal-range and round-robin groups select their
    // layers independently.
    std::map<int, std::shared_ptr<Dimension>> dimensions;
    const auto dimensionFor = [&](DimensionController kind) -> Dimension&
    {
        auto& dimension = dimensions[static_cast<int>(kind)];
        if (dimension == nullptr)
        {
            dimension = std::make_shared<Dimension>(
                dimensions.size() == 1 ? String("Dimension")
                                       : String("Dimension ") + String(std::to_string(dimensions.size()).c_str()));
            dimension->SetController(static_cast<int>(kind));
            dimension->SetControllerNumber(64);
            program->AddEventProcessor(dimension);
        }
        return *dimension;
    };

    ElementLoadContext context;
    context.listener = listener;
    int layerNumber = 0;
    for (const auto& group : document.groups)
    {
        auto layer = std::make_shared<Layer>(String("Layer ") + String(std::to_string(++layerNumber).c_str()));
        program->AddLayer(layer);
        for (SfzOpcodes region : group.regions)
        {
            if (const auto sample = region.find("sample"); sample != region.end())
            {
                const auto path = ResolveSfzSamplePath(sfzFolder, defaultPath != nullptr ? *defaultPath : std::string(),
                                                       sample->second, allowed);
                if (path)
                    sample->second = path->GetString().CStr();
                else
                {
                    std::fprintf(stderr, "SFZ sample outside the sample folders not read: %s\n",
                                 sample->second.c_str());
                    region.erase(sample);
                }
            }
            auto keygroup = ImportSfzRegion(region);
            layer->AddKeygroup(keygroup);
            if (listener != nullptr)
                (void)listener->OnElementLoad(*keygroup, context, 0);
        }

        std::unique_ptr<DimensionProperties> zone;
        DimensionController kind = DimensionController::none;
        if (const auto* low = Find(group.opcodes, "locc64"))
        {
            kind = DimensionController::midiCC;
            zone = std::make_unique<DimensionProperties>(DimensionProperties::For(kind));
            const auto* high = Find(group.opcodes, "hicc64");
            zone->min = ReadInt(*low);
            zone->max = high != nullptr ? ReadInt(*high) : 127;
        }
        else if (const auto* position = Find(group.opcodes, "seq_position"))
        {
            kind = DimensionController::cycle;
            zone = std::make_unique<DimensionProperties>(DimensionProperties::For(kind));
            zone->index = ReadInt(*position) - 1;
        }
        if (zone != nullptr)
        {
            Dimension& dimension = dimensionFor(kind);
            auto node = std::make_shared<DimensionNode>();
            node->SetProperties(std::move(zone));
            node->AddTarget(layer->GetName(), layer.get());
            dimension.AddChildNode(node);
        }
        if (const auto* name = Find(group.opcodes, "name"); name != nullptr && ! name->empty())
            SetString(*layer, "DisplayName", String(name->c_str()));
    }
    if (document.hasControl)
    {
        const auto* polyphony = Find(document.control, "polyphony");
        SetInt(*program, "Polyphony", polyphony != nullptr ? ReadInt(*polyphony) : 16);
    }
    return program.release();
}

Program* ImportSfz(const Path& path, bool /*streaming*/, ElementLoadListener* listener)
{
    auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return nullptr;
    const auto length = stream->GetTotalLength();
    if (length < 0 || static_cast<std::uint64_t>(length) > maxSfzFileBytes)
        return nullptr;
    std::string text(static_cast<std::size_t>(length), '\0');
    if (length > 0)
    {
        const auto got = stream->Read(text.data(), static_cast<std::int32_t>(text.size()));
        if (got < 0)
            return nullptr;
        text.resize(static_cast<std::size_t>(got));
    }
    const SfzDocument document = ParseSfz(text);
    for (const auto& warning : document.warnings)
        std::fprintf(stderr, "%s: %s\n", path.GetString().CStr(), warning.c_str());
    return BuildSfzProgram(document, path.GetParent(), listener);
}

void InstallSfzImporter()
{
    ProgramImporters importers = ProgramImporters::Get();
    if (importers.sfz)
        return;
    importers.sfz = &ImportSfz;
    ProgramImporters::Set(std::move(importers));
}

} // namespace qel
