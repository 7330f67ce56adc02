/*
 * Builds an engine program from a legacy multi and provides the entry points that program loading
 * and bank volumes call. ConvertLegacyMulti reads the whole record first, then creates the program
 * with its LFOs and inserts, a layer for each program record that has zones, and a keygroup for
 * each zone. Elements built here are reported to the listener before they are attached to their
 * owner. Modulation is wired by name, so the names given to envelopes must match the strings used
 * in later Connect calls. Static settings come from the zone, while modulation sources come from
 * the program's own zone.
 */
#include "import/LegacyProgram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementLoadListener.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/modulation/LFO.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "foundation/InputStream.h"
#include "import/ImportReport.h"
#include "import/LegacyBank.h"
#include "import/LegacyBuild.h"
#include "import/LegacyEffects.h"
#include "import/LegacyModulation.h"
#include "import/LegacyPreset.h"
#include "import/LegacyRecords.h"
#include "import/ProgramImport.h"
#include "import/Qel1Volume.h"

namespace qel
{

namespace legacy_build
{

// Maps the legacy numbers 1 to 6 to the engine's WaveFormType values; 0 and anything unknown
// become a sine.
int WaveForm(std::int32_t legacy)
{
    switch (legacy)
    {
    case 1: return 2; // Triangle
    case 2: return 6; // Random S&H
    case 3: return 1; // Square
    case 4: return 3; // RampUp
    case 5: return 4; // RampDown
    case 6: return 5; // AnalogSquare
    default: return 0; // Sinus
    }
}

// Only modes 1 and 3 count as synced. Retriggering is the caller's choice, not the record's: zone
// LFOs pass 1, the program-wide ones 0.
std::shared_ptr<LFO> AddLfo(Reporter& report, ProcessingElement& owner, const char* name, const QEL1LfoInfo& lfo,
                            int retrigger)
{
    auto element = MakeLegacyLfo(name, lfo.waveform, lfo.rate, lfo.delay, lfo.depth,
                                 lfo.syncMode == 1 || lfo.syncMode == 3, retrigger);
    report(*element);
    owner.AddControlSignalSource(element);
    return element;
}

// Null means no filter. A mode of -1 tells the caller that the filter's Mode is not to be set;
// types 3 and 4 share one filter class and differ only in the mode, 1 or 0.
const char* FilterTypeName(std::int32_t type, int& mode)
{
    mode = -1;
    switch (type)
    {
    case 1: return "MoogFilter";
    case 2: return "IIRLFOFilter";
    case 3: mode = 1; return "BiquadFilter";
    case 4: mode = 0; return "BiquadFilter";
    default: return nullptr;
    }
}

String SamplePath(const Path& samplesFolder, const std::string& sampleName)
{
    // Samples listed by a bank are addressed by their escaped names; inside a folder of files the
    // name is a relative path that must stay inside that folder.
    if (samplesFolder.GetString().StartsWith("$TavrinPro.qfs"))
        return (samplesFolder / Path(String(ConfineLegacySampleName(sampleName)))).GetString();
    return (samplesFolder / Path(String(EscapeLegacyFileName(sampleName)))).GetString();
}

// Takes two zones: the one being built gives the filter's type and settings, and routing, the
// program's own zone, gives the modulation source, its controller and its amount. An unknown type,
// or one the factory cannot create, leaves insert slot 0 unset.
void BuildZoneFilter(Reporter& report, Keygroup& keygroup, const QEL1ZoneInfo& zone, const QEL1ZoneInfo& routing)
{
    int mode = -1;
    const char* typeName = FilterTypeName(zone.filterType, mode);
    if (typeName == nullptr)
        return;
    auto filter = CreateByType(typeName);
    if (filter == nullptr)
        return;
    report(*filter);
    filter->SetName("Filter");
    SetFloat(*filter, "Q", zone.filterResonance);
    SetFloat(*filter, "Freq", zone.filterCutoff);
    if (mode >= 0)
        SetInt(*filter, "Mode", mode);
    keygroup.SetInsertEffect(filter, 0);
    if (routing.filterModSource != 0)
        ConnectLegacyModulation(*filter, static_cast<std::uint32_t>(routing.filterModSource), "FilterFreqMod",
                                filter->GetParameterIdByName("Freq"), routing.modController, routing.filterModAmount);
    // NaN is replaced first, because clamp would pass it on, and the clamp keeps pow from getting
    // a negative base, which would give NaN with this exponent. The curve lifts small amounts: 0.5
    // becomes about 0.90, while 0 and 1 stay as they are.
    const float amount = std::clamp(std::isnan(zone.filterEnvelopeAmount) ? 0.0f : zone.filterEnvelopeAmount, 0.0f, 1.0f);
    Connect(*filter, "FilterFreqEnv", "Freq", "$Keygroup/Filter Env", std::pow(amount, 0.15051496f));
    // Scaled to about half, so a key follow of 1.0 connects with 0.50; zero makes no connection at
    // all.
    if (zone.filterKeyFollow != 0.0f)
        Connect(*filter, "FilterFreqKeyFollow", "Freq", "@VoiceParam LinearKeyFollow",
                zone.filterKeyFollow * 0.50171667f);
}

void BuildZoneDrive(Reporter& report, Keygroup& keygroup, const QEL1ZoneInfo& zone, const QEL1ZoneInfo& routing)
{
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // amounts.
    if (! (zone.driveAmount > 0.0f))
        return;
    auto drive = CreateByType("Drive");
    if (drive == nullptr)
        return;
    report(*drive);
    drive->SetName("Drive");
    SetInt(*drive, "Mode", 0);
    SetFloat(*drive, "DriveAmount", zone.driveAmount);
    // Slot 1 puts the drive beside the filter in slot 0; the two are independent, and either may
    // be missing.
    keygroup.SetInsertEffect(drive, 1);
    if (routing.driveModSource != 0)
        ConnectLegacyModulation(*drive, static_cast<std::uint32_t>(routing.driveModSource), "DriveMod",
                                drive->GetParameterIdByName("DriveAmount"), routing.modController,
                                routing.driveModAmount);
}

// Builds one zone's keygroup in dependency order: envelopes and LFOs first, then the sample
// player, then the modulation, filter and drive that refer to them. programIndex is the position
// in the multi, with empty programs counted: if the first program has no zones, the second still
// gets exclusive group 2.
void BuildKeygroup(Reporter& report, Layer& layer, const QEL1MultiInfo& multi, const QEL1ProgramInfo& program,
                   std::size_t programIndex, const QEL1ZoneInfo& zone, const Path& samplesFolder)
{
    // Group 0 is "no group" in the engine: the programs take groups 1 and 2.
    const int exclusiveGroup = program.exclusiveMode == 3 ? static_cast<int>(programIndex) + 1 : 0;
    auto keygroup = AddLegacyKeygroup(report, layer, zone, program.releaseTrigger != 0, exclusiveGroup);

    // Velocity mode 3 takes velocity off the amp and filter envelope levels. The
    // velocity-to-attack settings are still applied.
    const bool velocityOff = multi.velocityMode == 3;
    auto amp = DAHDSR::CreateWithLegacyDefaults("Amp. Env");
    report(*amp);
    keygroup->AddControlSignalSource(amp);
    SetFloat(*amp, "VelocityAmount", velocityOff ? 0.0f : zone.ampEnvelope.velocityAmount);
    SetFloat(*amp, "AttackTime", zone.ampEnvelope.attack);
    SetFloat(*amp, "DecayTime", zone.ampEnvelope.decay);
    SetFloat(*amp, "SustainLevel", zone.ampEnvelope.sustain);
    // A stored release of 0 becomes 0.005 here; the pitch and filter envelopes take theirs
    // unchanged.
    SetFloat(*amp, "ReleaseTime", std::max(zone.ampEnvelope.release, 0.005f));
    AddVelocityToAttack(*amp, zone.ampEnvelope.velocityToAttack);
    // The target is the keygroup itself, so the envelope is addressed by its bare name. The player
    // and the filter sit inside the keygroup and use "$Keygroup/" in front of it.
    Connect(*keygroup, "AmpEnvMod", "Gain", "Amp. Env", 1.0f);

    auto pitch = std::make_shared<DAHDSR>("Pitch Env");
    report(*pitch);
    keygroup->AddControlSignalSource(pitch);
    // The pitch envelope gets no velocity amount in any velocity mode; its depth is set by the
    // connection to the player's Pitch below.
    SetFloat(*pitch, "VelocityAmount", 0.0f);
    pitch->SetSustainEnabled(false);
    SetFloat(*pitch, "AttackTime", zone.pitchEnvelope.attack);
    SetFloat(*pitch, "DecayTime", zone.pitchEnvelope.decay);
    SetFloat(*pitch, "SustainLevel", zone.pitchEnvelope.sustain);
    SetFloat(*pitch, "ReleaseTime", zone.pitchEnvelope.release);
    AddVelocityToAttack(*pitch, zone.pitchEnvelope.velocityToAttack);

    auto filterEnvelope = std::make_shared<DAHDSR>("Filter Env");
    report(*filterEnvelope);
    keygroup->AddControlSignalSource(filterEnvelope);
    SetFloat(*filterEnvelope, "VelocityAmount", velocityOff ? 0.0f : zone.filterEnvelope.velocityAmount);
    SetFloat(*filterEnvelope, "AttackTime", zone.filterEnvelope.attack);
    SetFloat(*filterEnvelope, "DecayTime", zone.filterEnvelope.decay);
    SetFloat(*filterEnvelope, "SustainLevel", zone.filterEnvelope.sustain);
    SetFloat(*filterEnvelope, "ReleaseTime", zone.filterEnvelope.release);
    AddVelocityToAttack(*filterEnvelope, zone.filterEnvelope.velocityToAttack);

    AddLfo(report, *keygroup, "LFO1", zone.lfo1, 1);
    AddLfo(report, *keygroup, "LFO2", zone.lfo2, 1);

    auto player = std::make_shared<SamplePlayer>();
    report(*player);
    keygroup->SetOscillator(player);
    SetInt(*player, "CoarseTune", zone.coarseTune);
    // Fine tuning from all three levels ends up on the player: zone 10, program -5 and multi 3
    // give 8. Coarse tuning comes from the zone alone, as the multi's octaves and semitones are
    // set on the program.
    SetInt(*player, "FineTune", zone.fineTune + program.fineTune + multi.fineTune);
    Connect(*player, "PitchEnvMod", "Pitch", "$Keygroup/Pitch Env", zone.pitchEnvelopeAmount);
    const String samplePath = SamplePath(samplesFolder, zone.sampleName);
    // A fixed-pitch zone turns note tracking off, so its sample sounds at the same pitch on every
    // key.
    SetFloat(*player, "NoteTracking", zone.fixedPitch == 0 ? 1.0f : 0.0f);
    SetFloat(*player, "SampleStart", zone.sampleStart);
    player->SetSamplePath(samplePath);
    SetInt(*player, "BaseNote", zone.rootKey);
    // The keygroup shows the sample's file name, taken from the finished path and not from the raw
    // name in the record.
    SetString(*keygroup, "DisplayName", Path(samplePath).GetFileName());
    Connect(*player, "PitchBendMod", "Pitch", "@PitchBend", static_cast<float>(zone.pitchBendRange));

    // Every zone of a program shares these modulation sources, as they are taken from the
    // program's own zone. A source of 0 means none.
    const QEL1ZoneInfo& routing = program.programZone;
    if (routing.pitchModSource != 0)
        ConnectLegacyModulation(*player, static_cast<std::uint32_t>(routing.pitchModSource), "PitchMod",
                                player->GetParameterIdByName("Pitch"), routing.modController, routing.pitchModAmount);
    if (routing.panModSource != 0)
        ConnectLegacyModulation(*keygroup, static_cast<std::uint32_t>(routing.panModSource), "PanMod",
                                keygroup->GetParameterIdByName("Pan"), routing.modController, routing.panModAmount);
    if (routing.ampModSource != 0)
        ConnectLegacyModulation(*keygroup, static_cast<std::uint32_t>(routing.ampModSource), "AmpMod",
                                keygroup->GetParameterIdByName("Gain"), routing.modController, -routing.ampModAmount);

    BuildZoneFilter(report, *keygroup, zone, routing);
    BuildZoneDrive(report, *keygroup, zone, routing);
}

Program* LoadMultiFile(const Path& path, bool streaming, const Path& samplesFolder, ElementLoadListener* listener)
{
    return LoadLegacyMulti(path, streaming, samplesFolder, listener);
}

} // namespace legacy_build

// Resolves a name to a relative path that cannot climb above its start. Both slashes separate,
// empty and "." parts are dropped, and ".." removes the part before it or nothing at the top:
// "a/../../b.wav" gives "b.wav". A leading slash disappears too, and a name made only of such
// parts gives an empty string.
std::string ConfineLegacySampleName(const std::string& name)
{
    std::vector<std::string> parts;
    std::string part;
    const auto flush = [&] {
        if (part == "..")
        {
            if (! parts.empty())
                parts.pop_back();
        }
        else if (! part.empty() && part != ".")
            parts.push_back(part);
        part.clear();
    };
    for (const char c : name)
    {
        if (c == '/' || c == '\\')
            flush();
        else
            part += c;
    }
    // The last part has no separator behind it; without this call the file name itself would be
    // lost.
    flush();
    std::string joined;
    for (const std::string& piece : parts)
        joined += (joined.empty() ? "" : "/") + piece;
    return joined;
}

std::shared_ptr<LFO> MakeLegacyLfo(const String& name, std::int32_t waveform, float rate, float delay, float depth,
                                   bool synced, int retrigger)
{
    auto lfo = std::make_shared<LFO>(name);
    legacy_build::SetInt(*lfo, "WaveFormType", legacy_build::WaveForm(waveform));
    legacy_build::SetInt(*lfo, "Retrigger", retrigger);
    legacy_build::SetFloat(*lfo, "Depth", depth);
    // Switching sync converts the rate held, so the switch comes first.
    legacy_build::SetBool(*lfo, "SyncToHost", synced);
    // When synced, Freq takes a note length looked up from the legacy rate, which is then an index
    // and not a frequency.
    legacy_build::SetFloat(*lfo, "Freq", synced ? LegacyNoteLength(rate) : rate);
    legacy_build::SetFloat(*lfo, "DelayTime", delay < 0.0f ? 0.0f : delay);
    return lfo;
}

// Checks the first four bytes only. A legacy preset starts with the same "mult", so this is true
// for it as well; IsLegacyPresetData also looks at the version. A file shorter than four bytes is
// not a multi.
bool IsLegacyMultiFile(const Path& path)
{
    auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return false;
    char magic[4] = {};
    // The buffer has no terminating NUL, so the view is given its length.
    return stream->Read(magic, 4) == 4 && std::string_view(magic, 4) == "mult";
}

Program* LoadLegacyMulti(const Path& path, bool streaming, const Path& samplesFolder, ElementLoadListener* listener)
{
    auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return nullptr;
    // The fixed version 3 makes the program take its name from the file and convert the multi's
    // effects.
    return ConvertLegacyMulti(Path(path.GetFileName()), *stream, streaming, 3, samplesFolder, listener);
}

// Shared by single files and bank volumes, which is why the stream, the naming path and the
// version come from the caller. The caller owns the result; until the release at the end, the
// unique_ptr frees the program if anything throws.
Program* ConvertLegacyMulti(const Path& namingPath, InputStream& stream, bool streaming, std::int32_t version,
                            const Path& samplesFolder, ElementLoadListener* listener)
{
    using namespace legacy_build;
    QEL1MultiInfo multi;
    // Nothing has been created or reported yet, so a record that cannot be read leaves no trace
    // with the listener.
    if (! QEL1MultiInfo::Read(stream, multi, false))
        return nullptr;

    Reporter report { listener, {} };
    report.context.listener = listener;
    ImportReport messages;
    auto program = std::make_unique<Program>();
    report(*program);
    SetBool(*program, "Streaming", streaming);
    // From version 3 on the name comes from the path; below that, from the record.
    SetString(*program, "DisplayName", version >= 3 ? namingPath.GetFileName() : String(multi.name));
    SetInt(*program, "Polyphony", multi.polyphony);
    SetFloat(*program, "Gain", multi.gain);
    SetInt(*program, "TransposeOctaves", multi.transposeOctaves);
    SetInt(*program, "TransposeSemiTones", multi.transposeSemitones);

    AddLfo(report, *program, "GlobalLFO1", multi.lfo1, 0);
    AddLfo(report, *program, "GlobalLFO2", multi.lfo2, 0);

    // A cutoff of exactly 0 means the multi has no filter. When there is one, it is inserted
    // before the effects and so comes first in the program's inserts.
    if (multi.filterCutoff != 0.0f)
        if (auto filter = CreateByType("QelFilter"))
        {
            report(*filter);
            SetFloat(*filter, "Q", multi.filterResonance);
            SetFloat(*filter, "Cutoff", multi.filterCutoff);
            program->AddInsert(filter);
        }
    // Below version 3 the effect slots are ignored. Code 0 is an empty slot, and a code for which
    // no effect is created is passed over, so later effects move up.
    if (version >= 3)
        for (const QEL1EffectSlot& slot : multi.effects)
            if (slot.code != 0)
                if (auto effect = CreateLegacyEffect(slot))
                {
                    report(*effect);
                    program->AddInsert(effect);
                }

    for (std::size_t i = 0; i < multi.programs.size(); ++i)
    {
        // A program without zones gets no layer, but i still counts it, which keeps the exclusive
        // groups tied to the position in the multi.
        const QEL1ProgramInfo& record = *multi.programs[i];
        if (record.zoneCount == 0)
            continue;
        const auto layer = AddLegacyLayer(report, *program, record, multi.playMode);
        for (const auto& zone : record.zones)
            BuildKeygroup(report, *layer, multi, record, i, *zone, samplesFolder);
    }
    messages.ReportOn(*program, "Legacy import");
    return program.release();
}

void InstallLegacyProgramImporters()
{
    // This is a copy, so changes take effect only through Set. The test and the loader are
    // installed as a pair, and only if neither is present, so importers set earlier stay in place.
    ProgramImporters importers = ProgramImporters::Get();
    if (! importers.isLegacyMulti && ! importers.legacyMulti)
    {
        importers.isLegacyMulti = &IsLegacyMultiFile;
        importers.legacyMulti = &legacy_build::LoadMultiFile;
        ProgramImporters::Set(std::move(importers));
    }
    // Unlike the pair above, the converter is set on every call and replaces the one before.
    Qel1Volume::SetConverter(&ConvertLegacyMulti);
    InstallLegacyPresetImporter();
}

} // namespace qel
