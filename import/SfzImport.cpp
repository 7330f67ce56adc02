/*
 * Turns an SFZ file into a Program. ImportSfz reads the text, parses it with includes resolved
 * through the reader from MakeSfzIncludeReader, and passes the document to BuildSfzProgram, which
 * makes a layer for each group that gets a region and a keygroup for each region it reads.
 * RegionValues stands between the opcode text and the engine: it converts values and reports those
 * that do not read. BuildRegion then applies them in an order in which later steps override or
 * rely on earlier ones. The sample folders are shared state behind a mutex.
 */
#include "import/SfzImport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <map>
#include <mutex>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementLoadListener.h"
#include "engine/events/Dimension.h"
#include "engine/events/DimensionNode.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/modulation/LFO.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/MetadataChunks.h"
#include "engine/sample/SampleChunk.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleRef.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "engine/synth/VoiceAllocator.h"
#include "foundation/Decibels.h"
#include "foundation/InputStream.h"
#include "foundation/MidiNames.h"
#include "import/ImportReport.h"
#include "import/NamedParameters.h"
#include "import/ProgramImport.h"
#include "vfs/NativePathLimit.h"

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

// The pointer leads into the table, so it is good only until that entry is changed or erased, as
// resolveSample does with "sample".
const std::string* Find(const SfzOpcodes& table, const char* name)
{
    const auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second;
}

using named_parameters::Connect;
using named_parameters::SetFloat;
using named_parameters::SetInt;
using named_parameters::SetString;

// Id 0 means the element has no parameter of that name; the result is then 0, which looks the same
// as a stored 0.
int GetInt(const Element& element, const char* name)
{
    const auto id = element.GetParameterIdByName(name);
    return id != 0 ? element.GetIntParameter(id) : 0;
}

// One unit of a filter's normalised "Freq" (20 Hz to 20 kHz, logarithmic) in cents: the depth
// opcodes' cents become connection ratios in that unit.
constexpr float centsPerFreqUnit = 1200.0f * 9.965784f;

// A region's opcodes as numbers. A value that does not read (a word where a number belongs, a
// "$NAME" no define gave, a number that is not finite or does not fit) is reported with its
// opcode and line and counts as absent: the parser's default when it has one, else the opcode's
// own absent rule.
class RegionValues
{
public:
    // Keeps a reference and two pointers, no copies, so the table, the origins and the document
    // must outlive this object. Null origins or a null document only cost the messages their line.
    RegionValues(const SfzOpcodes& table, const SfzOrigins* originsOf, const SfzDocument* documentOf)
        : region(table), origins(originsOf), document(documentOf)
    {
    }

    [[nodiscard]] const std::string* Text(const char* name) const { return Find(region, name); }

    [[nodiscard]] std::optional<float> Float(const char* name) const
    {
        return Read(name, [](const std::string& text) { return ReadFloat(text); });
    }

    [[nodiscard]] std::optional<std::int64_t> Int(const char* name) const
    {
        return Read(name, [](const std::string& text) { return ReadInt(text); });
    }

    // A number, else a note name with C4 = 60.
    [[nodiscard]] std::optional<std::int64_t> Note(const char* name) const
    {
        // The number is tried first and the note name only when that fails, so "60" and "C4" both
        // give 60, and "-1" comes through as a negative number, which SetKeys treats specially.
        return Read(name,
                    [](const std::string& text) -> std::optional<std::int64_t>
                    {
                        if (const auto number = ReadInt(text))
                            return number;
                        int note = 0;
                        if (MidiNoteFromName(String(text.c_str()), note, 4))
                            return note;
                        return std::nullopt;
                    });
    }

    void Report(const char* name, const std::string& what) const
    {
        // With no current report the message is dropped, so regions can also be built outside
        // BuildSfzProgram.
        if (ImportReport* report = ImportReport::Current())
        {
            std::string where;
            if (origins != nullptr && document != nullptr)
                if (const auto origin = origins->find(name); origin != origins->end())
                    where = " (" + DescribeSfzOrigin(*document, origin->second) + ")";
            report->Add(std::string("opcode ") + name + where + ": " + what);
        }
    }

    // Whether the file wrote the opcode (a default the parser gave has no origin); without
    // origins, whether the value differs from that default.
    [[nodiscard]] bool Written(const char* name) const
    {
        // With origins, an opcode written with its default value still counts as written. Without
        // them it cannot be told from one that the parser filled in.
        if (origins != nullptr)
            return origins->count(name) != 0;
        const std::string* fallback = Find(SfzDefaultOpcodes(), name);
        const std::string* text = Text(name);
        return text != nullptr && (fallback == nullptr || *fallback != *text);
    }

private:
    // SFZ numbers have a decimal point: a comma (which the text-to-number reading would take as
    // the decimal mark) or any other character makes the value one that does not read.
    static bool IsNumberText(const std::string& text)
    {
        // "1e3" passes and "1,5" does not. An empty text passes too, since all_of is true for no
        // characters, so the conversion's ok flag has to settle that case and odd ones such as
        // "1-2".
        return std::all_of(text.begin(), text.end(),
                           [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' ||
                                               c == 'e' || c == 'E' || c == ' ' || c == '\t'; });
    }

    static std::optional<float> ReadFloat(const std::string& text)
    {
        if (! IsNumberText(text))
            return std::nullopt;
        bool ok = false;
        const double value = String(text.c_str()).ToDouble(&ok);
        // The size is tested while the value is still a double, because converting one beyond
        // float's range, such as 1e39, is undefined.
        if (! ok || ! std::isfinite(value) || std::abs(value) > std::numeric_limits<float>::max())
            return std::nullopt;
        return static_cast<float>(value);
    }

    // Base 10; a decimal that reads is rounded, so "2500.0" is 2500. Within 32 bits.
    static std::optional<std::int64_t> ReadInt(const std::string& text)
    {
        if (! IsNumberText(text))
            return std::nullopt;
        bool ok = false;
        const String value(text.c_str());
        const std::int64_t whole = value.ToInt64(&ok);
        // A text that reads as a whole number is settled here, so "3000000000" gives nothing and
        // does not go on to the decimal reading.
        if (ok)
            return whole >= std::numeric_limits<std::int32_t>::min() && whole <= std::numeric_limits<std::int32_t>::max()
                       ? std::optional<std::int64_t>(whole)
                       : std::nullopt;
        const double number = value.ToDouble(&ok);
        if (! ok || ! std::isfinite(number) || std::abs(number) > 2147483647.0)
            return std::nullopt;
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
        return static_cast<std::int64_t>(std::llround(number));
    }

    template <typename Reader>
    auto Read(const char* name, Reader reader) const -> decltype(reader(std::string()))
    {
        // An absent opcode gives nothing and no message; callers supply their own value for that
        // with value_or.
        const std::string* text = Text(name);
        if (text == nullptr)
            return std::nullopt;
        if (auto value = reader(*text))
            return value;
        Report(name, "\"" + *text + "\" does not read as a number here; it is left out");
        // A default equal to the text has just failed to read, so only a different one is worth
        // trying.
        if (const std::string* fallback = Find(SfzDefaultOpcodes(), name); fallback != nullptr && *fallback != *text)
            return reader(*fallback);
        return std::nullopt;
    }

    const SfzOpcodes& region;
    const SfzOrigins* origins;
    const SfzDocument* document;
};

int ClampToInt(std::int64_t value, int low, int high)
{
    // Clamping happens in 64 bits and the narrowing afterwards, so a large value ends at the bound
    // and does not wrap.
    return static_cast<int>(std::clamp<std::int64_t>(value, low, high));
}

void SetKeys(Keygroup& keygroup, SamplePlayer& player, const RegionValues& region)
{
    for (const auto& [opcode, parameter] : {std::pair{"lokey", "LowKey"}, std::pair{"hikey", "HighKey"}})
    {
        // An absent opcode gives note 0, but a negative one gives 127 for either end: lokey=-1
        // with hikey=-1 leaves a zone of note 127 alone.
        const std::int64_t note = region.Note(opcode).value_or(0);
        SetInt(keygroup, parameter, note >= 0 ? ClampToInt(note, 0, 127) : 127);
    }
    // Comes after the loop so that "key" overrides both ends. The base note it sets can still be
    // replaced by pitch_keycenter, because SetSampleAndPitch runs later.
    if (const auto note = region.Note("key"))
    {
        const int key = ClampToInt(*note, 0, 127);
        SetInt(keygroup, "LowKey", key);
        SetInt(keygroup, "HighKey", key);
        SetInt(player, "BaseNote", key);
    }
    // MIDI treats a note-on with velocity 0 as a note-off, so the zone starts at 1 even when the
    // file says lovel=0.
    SetInt(keygroup, "LowVelocity", ClampToInt(std::max<std::int64_t>(region.Int("lovel").value_or(1), 1), 1, 127));
    SetInt(keygroup, "HighVelocity", ClampToInt(region.Int("hivel").value_or(0), 0, 127));
}

// A release decay of 0 dB/s or less has no finite time: such a value counts as absent.
std::optional<float> ReleaseDecay(const RegionValues& region)
{
    const auto decibelsPerSecond = region.Float("rt_decay");
    if (! decibelsPerSecond || ! (*decibelsPerSecond > 0.0f))
        return std::nullopt;
    return decibelsPerSecond;
}

void SetLevelAndTrigger(Keygroup& keygroup, const RegionValues& region)
{
    // Decibels become a linear factor, so -6 gives about 0.5; pan goes from percent to a fraction,
    // so -50 gives -0.5.
    SetFloat(keygroup, "Gain", DecibelsToGain(region.Float("volume").value_or(0.0f)));
    SetFloat(keygroup, "Pan", region.Float("pan").value_or(0.0f) * 0.01f);
    // Any other trigger word leaves the keygroup's mode as it is. Mode 2 needs a usable rt_decay,
    // and BuildRegion looks for that mode later to reshape the amplitude envelope.
    if (const auto* trigger = region.Text("trigger"))
    {
        if (*trigger == "attack")
            SetInt(keygroup, "TriggerMode", 0);
        else if (*trigger == "release")
            SetInt(keygroup, "TriggerMode", ReleaseDecay(region) ? 2 : 1);
    }
}

// The unity note of the sample's "smpl" chunk (a MIDI note; a larger value counts as none), else
// the root key its other chunks gave (60 when none did).
int SampleRootKey(const SampleProperties& properties)
{
    for (const SampleChunk& chunk : properties.GetChunks())
    {
        // A "smpl" id counts only in the two WAV forms. RIFX is the big-endian one, which the
        // chunk reader has to be told.
        const bool wav = chunk.origin == SampleChunk::Origin::Wav || chunk.origin == SampleChunk::Origin::Rifx;
        const auto note = wav && chunk.HasId("smpl")
                              ? metadatachunks::ReadSmplUnityNote(chunk.data, chunk.origin == SampleChunk::Origin::Rifx)
                              : std::nullopt;
        if (note.has_value())
        {
            if (*note <= 127)
                return static_cast<int>(*note);
            // The first unity note found decides: one above 127 ends the search, and later chunks
            // are not asked.
            break;
        }
    }
    return std::min<int>(properties.GetRootKey(), 127);
}

void SetSampleAndPitch(SamplePlayer& player, const RegionValues& region)
{
    // A sample that does not load is put on the report by its path, and the region still gets the
    // rest of its settings.
    if (const auto* sample = region.Text("sample"); sample != nullptr && ! sample->empty())
        if (! player.LoadSample(Path(String(sample->c_str()))))
            if (ImportReport* report = ImportReport::Current())
                report->AddMissingSample(*sample);
    SetInt(player, "FineTune", ClampToInt(region.Int("tune").value_or(0), -100000, 100000));
    SetInt(player, "CoarseTune", ClampToInt(region.Int("transpose").value_or(0), -100000, 100000));
    // The opcode counts cents per key: 100 gives 1.0, normal tracking, and 0 gives the same pitch
    // on every key.
    SetFloat(player, "NoteTracking", static_cast<float>(region.Int("pitch_keytrack").value_or(0)) * 0.01f);
    if (const auto* center = region.Text("pitch_keycenter"))
    {
        // The word has to be caught before the note reading, which would report it as unreadable.
        // It needs the sample loaded above; without one the base note stays as it was.
        if (*center == "sample")
        {
            if (const auto* reference = player.GetSampleRef())
                SetInt(player, "BaseNote", SampleRootKey(reference->GetProperties()));
        }
        else if (const auto note = region.Note("pitch_keycenter"))
            SetInt(player, "BaseNote", ClampToInt(*note, 0, 127));
    }
}

// Without a loop_mode the player keeps the loop the sample file gave it; "no_loop" written plays
// the sample once, without that loop. Any other mode loops from loop_start to loop_end (the last
// frame of the loop, so the stored end is one past it), each taken from the sample's own loop
// when absent; "one_shot" without any points plays the whole sample through, whatever the
// note-off.
void SetLoop(SamplePlayer& player, const RegionValues& region)
{
    const auto* mode = region.Text("loop_mode");
    // Finding the text is not enough, because it may be a default from the parser, and acting on
    // that would disturb the loop stored in the sample file.
    if (mode == nullptr || ! region.Written("loop_mode"))
        return;
    if (*mode == "no_loop")
    {
        if (player.GetPlaybackOptions().loopEnabled)
        {
            PlaybackOptions options = player.GetPlaybackOptions();
            options.loopEnabled = false;
            player.ApplyPlaybackOptions(options);
        }
        return;
    }
    const bool oneShot = *mode == "one_shot";
    // The current options are changed and applied as a whole, so settings unrelated to the loop
    // are carried over.
    PlaybackOptions options = player.GetPlaybackOptions();
    const SampleRef* reference = player.GetSampleRef();
    // Empty when no sample is loaded. The loop end then goes uncapped, and a one_shot without
    // points has no length to play to.
    const std::optional<std::int64_t> frames =
        reference != nullptr ? std::optional<std::int64_t>(reference->GetProperties().GetFrameCount()) : std::nullopt;

    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    if (options.loopEnabled)
    {
        start = options.loop.GetStart();
        end = options.loop.GetEnd();
    }
    if (const auto value = region.Int("loop_start"))
        start = *value;
    // loop_end=999 is stored as 1000, so a loop from frame 0 is 1000 frames long.
    if (const auto value = region.Int("loop_end"))
        end = *value + 1;
    if (oneShot && ! start && ! end && frames)
    {
        start = 0;
        end = *frames;
    }
    // A single point, with no loop in the sample to supply the other, changes nothing.
    if (! start || ! end)
        return;
    if (frames)
        end = std::min(*end, *frames);
    // Tested after the cap, so a start past the sample is caught too: with 1000 frames,
    // loop_start=1200 meets an end of at most 1000. The message takes one off the end to give it
    // as the file counts it. Past this test both values are non-negative, as the unsigned casts
    // below need.
    if (*start < 0 || *end <= *start)
    {
        region.Report("loop_end", "the loop from " + std::to_string(*start) + " to " + std::to_string(*end - 1) +
                                      " is empty or outside the sample; the sample's own loop is kept");
        return;
    }
    options.loopEnabled = true;
    options.loop = SampleLoop(oneShot ? SampleLoop::oneShotType : SampleLoop::forwardType,
                              static_cast<std::uint32_t>(*start), static_cast<std::uint32_t>(*end));
    player.ApplyPlaybackOptions(options);
}

void SetEnvelope(Element& envelope, const RegionValues& region, const std::string& prefix, bool capSustain)
{
    // The prefix picks the envelope: "ampeg_" and "attack" together read ampeg_attack. An absent
    // stage counts as 0.
    const auto opcode = [&](const char* stage) { return region.Float((prefix + stage).c_str()).value_or(0.0f); };
    SetFloat(envelope, "DelayTime", opcode("delay"));
    SetFloat(envelope, "AttackTime", opcode("attack"));
    SetFloat(envelope, "HoldTime", opcode("hold"));
    SetFloat(envelope, "DecayTime", opcode("decay"));
    const float sustain = opcode("sustain") * 0.01f;
    // Percent becomes a level, so 50 gives 0.5. Amplitude and filter envelopes stop at 1.0, while
    // the pitch envelope is passed without a cap.
    SetFloat(envelope, "SustainLevel", capSustain ? std::min(sustain, 1.0f) : sustain);
    SetFloat(envelope, "ReleaseTime", opcode("release"));
}

// SFZ's LFOs are sines that start with each note.
std::shared_ptr<LFO> MakeLfo(const char* name, const RegionValues& region, const std::string& prefix)
{
    auto lfo = std::make_shared<LFO>(name);
    SetInt(*lfo, "Retrigger", 1);
    SetInt(*lfo, "WaveFormType", LFO::sine);
    SetFloat(*lfo, "DelayTime", region.Float((prefix + "delay").c_str()).value_or(0.0f));
    SetFloat(*lfo, "RiseTime", region.Float((prefix + "fade").c_str()).value_or(0.0f));
    SetFloat(*lfo, "Freq", region.Float((prefix + "freq").c_str()).value_or(0.0f));
    return lfo;
}

// Ties an SFZ filter type to the factory's element type and that element's "Mode" value. A mode
// means something only together with its element: 0 is the low-pass of OnePole but the high-pass
// of BiquadFilter.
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

// Only with a cutoff: a filter type alone would close a low-pass at 0 Hz. The filter envelope
// moves the cutoff by fileg_depth cents at full level, the filter LFO by fillfo_depth cents.
void AddFilter(Keygroup& keygroup, const RegionValues& region)
{
    const auto* type = region.Text("fil_type");
    const auto cutoff = region.Float("cutoff");
    if (type == nullptr || ! cutoff)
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
        const float gain = DecibelsToGain(region.Float("resonance").value_or(0.0f));
        // Maps the resonance gain onto 0 to 1. At 0 dB the gain is 1 and Q is (2 - 1) / 12, about
        // 0.083; below about -6 dB it stays at 0, and above about 16.3 dB at 1.
        SetFloat(*filter, "Q", std::clamp((2.0f * gain - 1.0f) / 12.0f, 0.0f, 1.0f));
    }
    SetFloat(*filter, "Freq", *cutoff);
    keygroup.SetInsertEffect(filter, 0);
    // A fileg_depth of 1200 cents, one octave, gives about 1200 / 11959 = 0.1. The source path
    // must match the name that BuildRegion gives the envelope.
    Connect(*filter, "FilterFreqEnv", "Freq", "$Keygroup/Filter Env",
            region.Float("fileg_depth").value_or(0.0f) / centsPerFreqUnit);
    // Depth 0 makes no connection, though the LFO itself is on the keygroup either way.
    if (const float depth = region.Float("fillfo_depth").value_or(0.0f); depth != 0.0f)
        Connect(*filter, "FilterFreqLfo", "Freq", "$Keygroup/Filter LFO", depth / centsPerFreqUnit);
}

std::shared_ptr<Keygroup> BuildRegion(const RegionValues& region)
{
    auto keygroup = std::dynamic_pointer_cast<Keygroup>(ElementFactory::Instance().Create("Keygroup"));
    if (keygroup == nullptr)
        keygroup = std::make_shared<Keygroup>("Keygroup");
    auto player = std::make_shared<SamplePlayer>();
    keygroup->SetOscillator(player);
    // Cents become semitones, so bend_up=200 gives a depth of 2.0; the other pitch depths below
    // are scaled the same way.
    Connect(*player, "PitchBendMod", "Pitch", "@PitchBend", region.Float("bend_up").value_or(0.0f) * 0.01f);

    // The order counts: SetKeys goes before SetSampleAndPitch so that pitch_keycenter can override
    // the base note from "key", and SetLoop goes after it because it starts from the loaded
    // sample's own loop.
    SetKeys(*keygroup, *player, region);
    SetLevelAndTrigger(*keygroup, region);
    SetSampleAndPitch(*player, region);
    SetLoop(*player, region);

    auto amp = DAHDSR::CreateWithLegacyDefaults("Amp. Env");
    SetEnvelope(*amp, region, "ampeg_", true);
    keygroup->AddControlSignalSource(amp);
    Connect(*keygroup, "AmpEnvMod", "Gain", "Amp. Env", 1.0f);
    // Placed after SetEnvelope because it overrides the decay and sustain set there. The time is
    // that of a 60 dB fall: rt_decay=6 gives 60 / 6 = 10 seconds.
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
    Connect(*player, "PitchEnvMod", "Pitch", "$Keygroup/Pitch Env", region.Float("pitcheg_depth").value_or(0.0f) * 0.01f);

    auto filterEnvelope = std::make_shared<DAHDSR>("Filter Env");
    SetEnvelope(*filterEnvelope, region, "fileg_", true);
    keygroup->AddControlSignalSource(filterEnvelope);
    keygroup->AddControlSignalSource(MakeLfo("Filter LFO", region, "fillfo_"));
    keygroup->AddControlSignalSource(MakeLfo("Pitch LFO", region, "pitchlfo_"));
    if (const float depth = region.Float("pitchlfo_depth").value_or(0.0f); depth != 0.0f)
        Connect(*player, "PitchLfoMod", "Pitch", "$Keygroup/Pitch LFO", depth * 0.01f);

    // Goes last, once the filter envelope and LFO that its connections name are on the keygroup.
    AddFilter(*keygroup, region);
    return keygroup;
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
    // The return value is copied while the lock is held, so the caller can go through the folders
    // without it.
    return SampleFolders();
}

std::shared_ptr<Keygroup> ImportSfzRegion(const SfzOpcodes& region)
{
    return BuildRegion(RegionValues(region, nullptr, nullptr));
}

std::shared_ptr<Keygroup> ImportSfzRegion(const SfzOpcodes& region, const SfzOrigins& origins,
                                          const SfzDocument& document)
{
    return BuildRegion(RegionValues(region, &origins, &document));
}

// Handles groups in file order. maxRegions counts over the whole file, while maxGroups counts the
// layers made, so groups without regions use none of it. The caller owns the program returned.
Program* BuildSfzProgram(const SfzDocument& document, const Path& sfzFolder, ElementLoadListener* listener,
                         std::size_t maxRegions, std::size_t maxGroups)
{
    auto program = std::make_unique<Program>();
    const std::vector<Path> allowed = GetSfzSampleFolders();

    // One dimension per kind of layer rule: pedal-range and round-robin groups select their
    // layers independently.
    std::map<int, std::shared_ptr<Dimension>> dimensions;
    const auto dimensionFor = [&](DimensionController kind) -> Dimension&
    {
        // The lookup adds an empty slot for a new kind, so size() already counts it below: the
        // first is called "Dimension", the second "Dimension 2".
        auto& dimension = dimensions[static_cast<int>(kind)];
        if (dimension == nullptr)
        {
            dimension = std::make_shared<Dimension>(
                dimensions.size() == 1 ? String("Dimension")
                                       : String("Dimension ") + String(std::to_string(dimensions.size()).c_str()));
            dimension->SetController(static_cast<int>(kind));
            // Controller 64 is the MIDI sustain pedal, the one that locc64 and hicc64 refer to.
            dimension->SetControllerNumber(64);
            program->AddEventProcessor(dimension);
        }
        return *dimension;
    };

    // The region helpers look for the report through ImportReport::Current() and are not handed
    // it, so it is made before the first region is resolved.
    ImportReport report;
    for (const auto& warning : document.warnings)
        report.Add(warning);
    // Rewrites the region's own table: "sample" becomes the resolved path or is erased. Erasing it
    // is what keeps SetSampleAndPitch from trying a refused path.
    const auto resolveSample = [&](SfzOpcodes& region, const RegionValues& values)
    {
        const auto sample = region.find("sample");
        if (sample == region.end())
            return;
        const std::string* prefix = Find(region, sfzDefaultPathOpcode);
        const std::string_view defaultPath = prefix != nullptr ? std::string_view(*prefix) : std::string_view();
        if (const auto path = ResolveSfzSamplePath(sfzFolder, defaultPath, sample->second, allowed))
            sample->second = path->GetString().CStr();
        else
        {
            // The path is joined again without the folder rule, only to tell which of the two
            // reasons to report.
            if (! FitsNativePathLimit(JoinSfzSamplePath(sfzFolder, defaultPath, sample->second).GetString().View()))
                values.Report("sample", "the path is past " + DescribeNativePathLimit() + "; the sample is not read");
            else
                values.Report("sample", "\"" + sample->second + "\" lies outside the instrument's folders and is not read");
            region.erase(sample);
        }
    };

    ElementLoadContext context;
    context.listener = listener;
    int layerNumber = 0;
    std::size_t regionCount = 0;
    // The parser counts the regions (and their groups) it did not keep.
    std::size_t regionsKept = 0;
    std::size_t groupsInFile = document.groupsLeftOut;
    for (const auto& group : document.groups)
    {
        regionsKept += group.regions.size();
        // Groups without regions are not counted, in line with the loop below, which makes no
        // layer for them.
        groupsInFile += group.regions.empty() ? 0 : 1;
    }
    const std::size_t regionsInFile = regionsKept + document.regionsLeftOut;
    // With 500 regions kept, 100 left out by the parser and a limit of 400, the report says 600 in
    // the file and 400 read.
    const std::size_t regionsRead = std::min(regionsKept, maxRegions);
    if (regionsInFile > regionsRead)
        report.Add("the file has " + std::to_string(regionsInFile) + " regions; only the first " +
                   std::to_string(regionsRead) + " are read");
    if (groupsInFile > maxGroups)
        report.Add("the file has " + std::to_string(groupsInFile) + " groups; only the first " +
                   std::to_string(maxGroups) + " are read");
    for (const auto& group : document.groups)
    {
        // A group that gets no region makes no layer.
        if (group.regions.empty() || regionCount >= maxRegions || static_cast<std::size_t>(layerNumber) >= maxGroups)
            continue;
        // The number goes up only for groups that passed the test above, so layer names run on
        // without gaps.
        auto layer = std::make_shared<Layer>(String("Layer ") + String(std::to_string(++layerNumber).c_str()));
        program->AddLayer(layer);
        // regionCount carries on from group to group, so the limit can also end a group partway
        // through.
        for (std::size_t r = 0; r < group.regions.size() && regionCount < maxRegions; ++r, ++regionCount)
        {
            // A copy, because resolveSample changes the table and the document is const.
            SfzOpcodes region = group.regions[r];
            // Gives the reference below something lasting to bind to when a group has fewer origin
            // tables than regions.
            static const SfzOrigins noOrigins;
            const SfzOrigins& origins = r < group.regionOrigins.size() ? group.regionOrigins[r] : noOrigins;
            resolveSample(region, RegionValues(region, &origins, &document));
            auto keygroup = ImportSfzRegion(region, origins, document);
            layer->AddKeygroup(keygroup);
            if (listener != nullptr)
                (void)listener->OnElementLoad(*keygroup, context, 0);
        }
        // A group header the file ends with closes no section: it selects nothing, names nothing.
        if (! group.closed)
            continue;

        // Null origins are passed for the group's own opcodes, so messages about them name the
        // opcode without a line.
        const RegionValues values(group.opcodes, nullptr, &document);
        std::unique_ptr<DimensionProperties> zone;
        DimensionController kind = DimensionController::none;
        // The pedal range goes first, so a group that has seq_position as well is selected by
        // pedal alone. Without hicc64 it runs to the top: locc64=64 covers 64 to 127.
        if (Find(group.opcodes, "locc64") != nullptr)
        {
            kind = DimensionController::midiCC;
            zone = std::make_unique<DimensionProperties>(DimensionProperties::For(kind));
            zone->min = ClampToInt(values.Int("locc64").value_or(0), 0, 127);
            zone->max = ClampToInt(values.Int("hicc64").value_or(127), 0, 127);
        }
        else if (const auto position = values.Int("seq_position"))
        {
            if (*position < 1 || *position > static_cast<std::int64_t>(maxSfzSeqPosition))
                values.Report("seq_position", std::to_string(*position) + " is not a position from 1 to " +
                                                  std::to_string(maxSfzSeqPosition) + "; the group takes no turn");
            else
            {
                kind = DimensionController::cycle;
                zone = std::make_unique<DimensionProperties>(DimensionProperties::For(kind));
                // Positions in the file count from 1 and the zone's index from 0, so
                // seq_position=1 gives index 0.
                zone->index = static_cast<int>(*position - 1);
            }
        }
        // Without an accepted rule there is no zone, and the group adds neither a node nor a
        // dimension.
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
        const RegionValues control(document.control, &document.controlOrigins, &document);
        const std::int64_t polyphony = control.Int("polyphony").value_or(16);
        const int bounded = ClampToInt(polyphony, 1, static_cast<int>(VoiceAllocator::defaultCapacity));
        // Compared with the value as read, so a change is reported: polyphony=0 becomes 1 with a
        // message.
        if (bounded != polyphony)
            control.Report("polyphony", std::to_string(polyphony) + " voices is beyond the engine's 1 to " +
                                            std::to_string(VoiceAllocator::defaultCapacity) + "; " +
                                            std::to_string(bounded) + " is used");
        SetInt(*program, "Polyphony", bounded);
    }
    // Done last, so that messages from the regions, the groups and the control section are all in
    // it.
    report.ReportOn(*program, sfzFolder.GetString());
    return program.release();
}

namespace sfz_import
{

// The whole file when it holds at most maxBytes; a larger file is not read past its length.
SfzIncludeText ReadText(const Path& path, std::size_t maxBytes)
{
    auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return {};
    const auto length = stream->GetTotalLength();
    if (length < 0)
        return {};
    // The length is judged before any memory is taken, and maxSfzFileBytes holds even when the
    // caller allows more.
    if (static_cast<std::uint64_t>(length) > std::min(maxBytes, maxSfzFileBytes))
        return {SfzIncludeText::Outcome::tooLarge, {}};
    std::string text(static_cast<std::size_t>(length), '\0');
    if (length > 0)
    {
        const auto got = stream->Read(text.data(), static_cast<std::int32_t>(text.size()));
        if (got < 0)
            return {};
        // A read that delivers less than the stated length is accepted, and the text is cut to
        // what arrived.
        text.resize(static_cast<std::size_t>(got));
    }
    return {SfzIncludeText::Outcome::read, std::move(text)};
}

} // namespace sfz_import

SfzIncludeReader MakeSfzIncludeReader(const Path& sfzFolder, std::vector<Path> allowedFolders)
{
    SfzIncludeReader reader;
    // Folder and list are captured by value, so the reader does not depend on this call's
    // arguments. Includes go through the same resolver as samples, but with an empty default path.
    reader.find = [sfzFolder, allowed = std::move(allowedFolders)](std::string_view file) -> std::optional<std::string>
    {
        const auto path = ResolveSfzSamplePath(sfzFolder, {}, file, allowed);
        if (! path)
            return std::nullopt;
        return std::string(path->GetString().CStr());
    };
    reader.read = [](const std::string& name, std::size_t maxBytes)
    { return sfz_import::ReadText(Path(String(name.c_str())), maxBytes); };
    return reader;
}

Program* ImportSfz(const Path& path, bool /*streaming*/, ElementLoadListener* listener)
{
    const SfzIncludeText text = sfz_import::ReadText(path, maxSfzFileBytes);
    // A file that cannot be opened or read, or is too large, ends here with null, before any
    // parsing.
    if (text.outcome != SfzIncludeText::Outcome::read)
        return nullptr;
    const Path folder = path.GetParent();
    // The instrument by the name its includes would give it: one that comes back to it is a loop.
    const std::string name = FoldSfzPath(path.GetString()).CStr();
    const SfzDocument document = ParseSfz(text.text, MakeSfzIncludeReader(folder, GetSfzSampleFolders()), name);
    return BuildSfzProgram(document, folder, listener);
}

void InstallSfzImporter()
{
    // The whole set is fetched, given its one new entry and stored again, so the other importers
    // are carried over. An SFZ importer already present is kept, which makes a second call
    // harmless.
    ProgramImporters importers = ProgramImporters::Get();
    if (importers.sfz)
        return;
    importers.sfz = &ImportSfz;
    ProgramImporters::Set(std::move(importers));
}

} // namespace qel
