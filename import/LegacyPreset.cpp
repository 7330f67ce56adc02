/*
 * Loads a legacy preset file and builds a Program tree from its records. LoadLegacyPreset reads
 * and parses the bytes, and ConvertLegacyPreset creates the program, its global LFOs, inserts and
 * layers, then calls BuildPresetKeygroup for each zone. Sample paths are worked out against the
 * bank folder found by climbing from the preset's own path. Elements are reported to the listener
 * before their parameters are set. InstallLegacyPresetImporter makes the loader available through
 * the shared importer table.
 */
#include "import/LegacyPreset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/modulation/LFO.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "foundation/InputStream.h"
#include "import/ImportReport.h"
#include "import/LegacyBuild.h"
#include "import/LegacyEffects.h"
#include "import/LegacyModulation.h"
#include "import/LegacyPresetRecords.h"
#include "import/LegacyProgram.h"
#include "import/ProgramImport.h"

namespace qel
{

namespace legacy_preset_build
{

using namespace legacy_build;

// A preset is a few megabytes at most (16 layers of 1,024 zones); larger files are not read.
constexpr std::int64_t maxPresetBytes = 64 << 20;

// A null typeName means no filter is built; mode -1 means the filter's Mode parameter is not
// touched.
struct FilterChoice
{
    const char* typeName = nullptr;
    int mode = -1;
};

// Types 3 to 6 share one element and differ only in mode, which does not follow the type order: 3,
// 4, 5 and 6 give modes 1, 0, 3 and 2.
FilterChoice PresetFilter(std::int32_t type)
{
    switch (type)
    {
    case 1: return { "MoogFilter", -1 };
    case 2: return { "IIRLFOFilter", -1 };
    case 3: return { "BiquadFilter", 1 };
    case 4: return { "BiquadFilter", 0 };
    case 5: return { "BiquadFilter", 3 };
    case 6: return { "BiquadFilter", 2 };
    case 7: return { "PlusCombFilter", -1 };
    case 8: return { "MinusCombFilter", -1 };
    default: return {};
    }
}

std::shared_ptr<LFO> AddPresetLfo(Reporter& report, ProcessingElement& owner, const char* name, const LfoInfo& lfo)
{
    // For 0 to 3 the mode acts as two independent switches: 1 sets the first argument, 2 the
    // second, 3 both and 0 neither. Other values set neither.
    auto element = MakeLegacyLfo(name, lfo.waveform, lfo.rate, lfo.delay, lfo.depth, lfo.mode == 1 || lfo.mode == 3,
                                 lfo.mode == 2 || lfo.mode == 3 ? 1 : 0);
    report(*element);
    owner.AddControlSignalSource(element);
    return element;
}

// The velocity amount and release are passed separately because callers override the stored ones:
// velocity may be switched off for the whole preset, and the amplitude release has a lower limit.
void SetEnvelope(DAHDSR& envelope, const EnvelopeInfo& values, float velocityAmount, float release)
{
    SetFloat(envelope, "VelocityAmount", velocityAmount);
    SetFloat(envelope, "AttackTime", values.attack);
    SetFloat(envelope, "HoldTime", values.hold);
    SetFloat(envelope, "DecayTime", values.decay);
    SetFloat(envelope, "SustainLevel", values.sustain);
    SetFloat(envelope, "ReleaseTime", release);
    AddVelocityToAttack(envelope, values.velocityToAttack);
    // The amount is negated, as AddVelocityToAttack does for the attack: a stored 0.3 becomes a
    // ratio of -0.3. Zero adds no connection.
    if (values.velocityToDecay != 0.0f)
        Connect(envelope, "", "DecayTime", "@VoiceParam Velocity", -values.velocityToDecay);
}

// In a preset, source 0 means no modulation, so it must be stopped here; ConnectPresetModulation
// would map it to the pitch envelope. A negative source turns into a very large code, which names
// no source and is logged.
void Route(ProcessingElement& element, std::int32_t source, const char* name, const char* parameter,
           std::int32_t controller, float amount)
{
    if (source != 0)
        ConnectPresetModulation(element, static_cast<std::uint32_t>(source), name,
                                element.GetParameterIdByName(parameter), controller, amount);
}

// Drive and filter occupy insert slots 0 and 1, and the drive type decides which comes first.
// Without a drive the filter takes slot 0.
void BuildDriveAndFilter(Reporter& report, Keygroup& keygroup, const KeygroupInfo& zone)
{
    std::uint32_t filterSlot = 0;
    if (zone.driveType != 0)
    {
        int mode = 0;
        std::uint32_t driveSlot = 1;
        if (zone.driveType >= 1 && zone.driveType <= 6)
        {
            // Types 1 to 3 and 4 to 6 give the same three modes, but the first group puts the
            // drive in slot 0 and the second in slot 1. Type 2 is mode 1 in slot 0, and type 5 is
            // mode 1 in slot 1.
            mode = (zone.driveType - 1) % 3;
            driveSlot = zone.driveType <= 3 ? 0 : 1;
        }
        else
            std::fprintf(stderr, "Legacy import: drive type %d is not known, mode 0 is used\n",
                         static_cast<int>(zone.driveType));
        // Set before the drive is created, so the filter keeps its position even if the Drive
        // element is not available.
        filterSlot = driveSlot == 0 ? 1 : 0;
        if (auto drive = CreateByType("Drive"))
        {
            report(*drive);
            drive->SetName("Drive");
            SetInt(*drive, "Mode", mode);
            SetFloat(*drive, "DriveAmount", zone.driveAmount);
            keygroup.SetInsertEffect(drive, driveSlot);
            Route(*drive, zone.driveModSource, "DriveMod", "DriveAmount", zone.modController, zone.driveModAmount);
        }
    }

    const FilterChoice choice = PresetFilter(zone.filterType);
    if (choice.typeName == nullptr)
        return;
    auto filter = CreateByType(choice.typeName);
    if (filter == nullptr)
        return;
    report(*filter);
    filter->SetName("Filter");
    SetFloat(*filter, "Q", zone.filterResonance);
    SetFloat(*filter, "Freq", zone.filterFrequency);
    if (choice.mode >= 0)
        SetInt(*filter, "Mode", choice.mode);
    keygroup.SetInsertEffect(filter, filterSlot);
    Route(*filter, zone.filterModSource, "FilterFreqMod", "Freq", zone.modController, zone.filterModAmount);
    // NaN is replaced first because std::clamp would return it unchanged. The limit also keeps
    // negative amounts away from std::pow, which gives NaN for them with a fractional exponent.
    const float amount = std::clamp(std::isnan(zone.filterEnvelopeAmount) ? 0.0f : zone.filterEnvelopeAmount, 0.0f, 1.0f);
    // The exponent below 1 lifts small amounts: 0.1 becomes about 0.71, while 0 and 1 stay as they
    // are. The connection is made even for amount 0.
    Connect(*filter, "FilterFreqEnv", "Freq", "$Keygroup/Filter Env", std::pow(amount, 0.15051496f));
    if (zone.filterKeyFollow != 0.0f)
        Connect(*filter, "FilterFreqKeyFollow", "Freq", "@VoiceParam LinearKeyFollow",
                zone.filterKeyFollow * 0.50171667f);
}

// Builds one zone: keygroup, three envelopes, two LFOs, sample player, modulation routes, then
// drive and filter. The names given to the envelopes and LFOs are the ones the "$Keygroup/" source
// paths refer to, so renaming one here would leave its routes without a source.
void BuildPresetKeygroup(Reporter& report, Layer& layer, const PresetInfo& preset, const LayerInfo& record,
                         std::size_t layerIndex, const KeygroupInfo& zone, const Path& bankRoot)
{
    // Group 0 is "no group" in the engine: layer i takes group i + 1.
    const int exclusiveGroup = record.exclusiveMode == 3 ? static_cast<int>(layerIndex) + 1 : 0;
    auto keygroup = AddLegacyKeygroup(report, layer, zone, record.triggerMode != 0, exclusiveGroup);

    // Mode 3 removes the velocity amount of the amplitude and filter envelopes only; the velocity
    // connections to attack and decay are still made by SetEnvelope.
    const bool velocityOff = preset.velocityMode == 3;
    auto amp = DAHDSR::CreateWithLegacyDefaults("Amp. Env");
    report(*amp);
    keygroup->AddControlSignalSource(amp);
    // The release is raised to at least 0.005, so a stored 0 does not end the amplitude at once.
    SetEnvelope(*amp, zone.ampEnvelope, velocityOff ? 0.0f : zone.ampEnvelope.velocityAmount,
                std::max(zone.ampEnvelope.release, 0.005f));
    Connect(*keygroup, "AmpEnvMod", "Gain", "Amp. Env", 1.0f);

    auto pitch = std::make_shared<DAHDSR>("Pitch Env");
    report(*pitch);
    keygroup->AddControlSignalSource(pitch);
    pitch->SetSustainEnabled(false);
    SetEnvelope(*pitch, zone.pitchEnvelope, 0.0f, zone.pitchEnvelope.release);

    auto filterEnvelope = std::make_shared<DAHDSR>("Filter Env");
    report(*filterEnvelope);
    keygroup->AddControlSignalSource(filterEnvelope);
    SetEnvelope(*filterEnvelope, zone.filterEnvelope, velocityOff ? 0.0f : zone.filterEnvelope.velocityAmount,
                zone.filterEnvelope.release);

    AddPresetLfo(report, *keygroup, "LFO1", zone.lfo1);
    AddPresetLfo(report, *keygroup, "LFO2", zone.lfo2);

    auto player = std::make_shared<SamplePlayer>();
    report(*player);
    keygroup->SetOscillator(player);
    SetInt(*player, "CoarseTune", zone.coarseTune);
    // Zone, layer and preset offsets add up: 10, -5 and 20 give 25. The coarse tuning comes from
    // the zone alone.
    SetInt(*player, "FineTune", zone.fineTune + record.fineTune + preset.fineTune);
    // A zone without references, or one pointing outside the bank, keeps a player without sample.
    if (const auto samplePath = LegacyPresetSamplePath(zone, bankRoot))
    {
        player->SetSamplePath(samplePath->GetString());
        SetString(*keygroup, "DisplayName", samplePath->GetFileName());
    }
    SetInt(*player, "BaseNote", zone.rootKey);
    // The record stores the opposite sense: 0 means the pitch follows the keys.
    SetFloat(*player, "NoteTracking", zone.keyTrackingOff == 0 ? 1.0f : 0.0f);
    SetFloat(*player, "SampleStart", zone.sampleStart);
    Connect(*player, "PitchBendMod", "Pitch", "@PitchBend", static_cast<float>(zone.pitchBendRange));

    Route(*player, zone.pitchModSource, "PitchMod", "Pitch", zone.modController, zone.pitchModAmount);
    Route(*keygroup, zone.panModSource, "PanMod", "Pan", zone.modController, zone.panModAmount);
    // Unlike the pitch and pan amounts, this one is negated: a stored 0.5 becomes a ratio of -0.5
    // on Gain.
    Route(*keygroup, zone.ampModSource, "AmpMod", "Gain", zone.modController, -zone.ampModAmount);
    BuildDriveAndFilter(report, *keygroup, zone);
}

} // namespace legacy_preset_build

// Returns the nearest path, starting with the preset itself, whose extension begins with ".TXb".
// If there is none, the result is the topmost path the climb reached, not an empty one.
Path FindLegacyBankRoot(const Path& presetPath)
{
    Path root = presetPath.Resolve();
    // Each step shortens the text, so the climb ends.
    while (! root.GetExtension().StartsWith(".TXb", false))
    {
        const Path parent = root.GetParent();
        // Ends the climb at the top, where the parent is empty, equal to the path or no shorter;
        // without this the loop could run forever.
        if (parent == root || parent.IsEmpty() || parent.GetString().GetLength() >= root.GetString().GetLength())
            break;
        root = parent;
    }
    return root;
}

// Combines the zone's first sample group into one path under the bank root, or gives nothing when
// there is no usable name or the reference points outside the bank. Other groups are not looked
// at.
std::optional<Path> LegacyPresetSamplePath(const KeygroupInfo& zone, const Path& bankRoot)
{
    const auto& references = zone.sampleGroups[0];
    if (references.empty())
        return std::nullopt;
    String name;
    // Several references become one name with a star before each file name: L.wav and R.wav give
    // "*L.wav*R.wav". A single reference keeps its plain file name.
    if (references.size() == 1)
        name = references[0].path.GetFileName();
    else
        for (const SampleRefInfo& reference : references)
            name += String("*") + reference.path.GetFileName();
    if (name.IsEmpty() || name == "*")
        return std::nullopt;

    // All files of a group are taken from one folder, that of the last reference.
    const Path& last = references.back().path;
    std::string folder = last.GetParent().GetString().ToStdString();
    if (last.IsAbsolute() || last.GetString().StartsWith("$"))
    {
        // Only references inside the bank are followed.
        const std::string root = bankRoot.GetString().ToStdString() + "/";
        // The root ends in a slash here, so a sibling folder whose name merely begins like the
        // bank's does not match. The second test admits the bank folder itself, which has no
        // trailing slash.
        if (folder.rfind(root, 0) != 0 && folder + "/" != root)
        {
            std::fprintf(stderr, "Legacy import: sample %s lies outside the bank, left out\n", last.GetString().CStr());
            return std::nullopt;
        }
        // Keeps the part below the root; a sample directly in the bank folder gives an empty
        // string.
        folder = folder.size() > root.size() ? folder.substr(root.size()) : std::string();
    }
    else
        folder = "Presets/" + folder;
    // Both branches have now produced a folder relative to the bank: a relative reference A/x.wav
    // arrives as Presets/A. An empty result places the sample directly under the root.
    const std::string inside = ConfineLegacySampleName(folder);
    const Path base = inside.empty() ? bankRoot : bankRoot / Path(String(inside));
    return base / Path(name);
}

// The caller owns the returned program. It is held by a unique_ptr until the end, so an exception
// during the build does not leak it.
Program* ConvertLegacyPreset(const Path& path, const PresetInfo& preset, bool streaming, ElementLoadListener* listener)
{
    using namespace legacy_build;
    using namespace legacy_preset_build;
    Reporter report { listener, {} };
    report.context.listener = listener;
    ImportReport messages;
    auto program = std::make_unique<Program>();
    report(*program);
    SetBool(*program, "Streaming", streaming);
    SetString(*program, "DisplayName", path.GetFileNameWithoutExtension());
    SetInt(*program, "Polyphony", preset.polyphony);
    SetFloat(*program, "Gain", preset.gain);
    SetInt(*program, "TransposeOctaves", preset.transposeOctaves);
    SetInt(*program, "TransposeSemiTones", preset.transposeSemitones);
    AddPresetLfo(report, *program, "GlobalLFO1", preset.globalLfo1);
    AddPresetLfo(report, *program, "GlobalLFO2", preset.globalLfo2);

    // Effects that cannot be created are skipped, and the remaining ones keep their order.
    for (const auto& insert : preset.inserts)
        if (auto effect = CreateLegacyEffect(*insert))
        {
            report(*effect);
            program->AddInsert(effect);
        }

    const Path bankRoot = FindLegacyBankRoot(path);
    // The index counts skipped layers too, as exclusive groups are derived from it: with layer 1
    // empty, layers 0 and 2 still use groups 1 and 3.
    for (std::size_t i = 0; i < preset.layers.size(); ++i)
    {
        const LayerInfo& record = *preset.layers[i];
        if (record.zoneCount == 0)
            continue;
        const auto layer = AddLegacyLayer(report, *program, record, preset.playMode);
        for (const auto& zone : record.zones)
            BuildPresetKeygroup(report, *layer, preset, record, i, *zone, bankRoot);
    }
    // Comes after all layers are built, so that messages from any step of the conversion can be
    // included.
    messages.ReportOn(*program, "Legacy import");
    return program.release();
}

// Gives null if the file cannot be opened, has an unsuitable size, is read short or cannot be
// parsed. A program that is returned belongs to the caller.
Program* LoadLegacyPreset(const Path& path, bool streaming, ElementLoadListener* listener)
{
    auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return nullptr;
    const std::int64_t length = stream->GetTotalLength();
    // Checked before the buffer is allocated. The upper limit, 67,108,864 bytes, also keeps the
    // length within the 32-bit count passed to Read.
    if (length < 12 || length > legacy_preset_build::maxPresetBytes)
        return nullptr;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (stream->Read(bytes.data(), static_cast<std::int32_t>(bytes.size())) != static_cast<std::int32_t>(bytes.size()))
        return nullptr;
    const auto preset = ReadLegacyPreset(bytes);
    if (preset == nullptr)
        return nullptr;
    return ConvertLegacyPreset(path, *preset, streaming, listener);
}

void InstallLegacyPresetImporter()
{
    ProgramImporters importers = ProgramImporters::Get();
    // An importer that is already set is kept, which makes repeated calls harmless.
    if (importers.legacyPreset)
        return;
    importers.legacyPreset = &LoadLegacyPreset;
    // The whole table is written back, so the other importers copied from it above are preserved.
    ProgramImporters::Set(std::move(importers));
}

} // namespace qel
