/*
 * Registers the arpeggiator's parameters once per process, binds them to every new instance and
 * carries settings from older documents into the current layout. RegisterParameters owns the table
 * of ids; the constructor, the generic-id mapping, the document migration and the recording switch
 * all take their ids from it. Setters store into atomics. Those that shape the note pattern then
 * raise a rebuild request, while the per-step setters only store. The display tables are indexed
 * by the same integers that the parameters hold, so their order is part of the document format.
 */
#include "engine/events/Arpeggiator.h"

#include <cmath>
#include <memory>

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace arpeggiator_params
{
// The index is the stored mode value, so reordering names relabels existing documents. The array
// is sized by numArpModes: an extra name fails to compile, but a missing one leaves a null pointer
// at the end.
constexpr const char* modeNames[numArpModes] = {
    "Up", "Down", "Up & Down", "Down & Up", "ZigZag Up", "ZigZag Down", "ZigZag Up & Down", "ZigZag Down & Up",
    "Spiral In", "Spiral Out", "Spiral In & Out", "Spiral Out & In", "Pinky Up", "Pinky Down", "Pinky Up & Down",
    "Pinky Down & Up", "Thumb Up", "Thumb Down", "Thumb Up & Down", "Thumb Down & Up", "Random", "Random Octave",
    "Random Cycle", "Random Cycle Octave", "As Played", "Chord", "Mono Bassline"};

// Index 1, "Legato", is the registered default.
constexpr const char* triggerNames[3] = {"Note", "Legato", "Song Position"};
// Index 1, "Repeat Keys", is the default for new instances; ReadProperties picks 0 or 1 itself for
// documents of version 1 and below.
constexpr const char* octaveModeNames[2] = {"Repeat Pattern", "Repeat Keys"};

// One step length: its label and its duration.
struct Resolution
{
    const char* name;
    // Counted in quarter notes: "1/4" is 1.0, "1/16 dot" is 0.25 * 1.5 = 0.375, and "3x" is three
    // whole notes, 12.0.
    double beats;
};

// The thirds are the single-precision constants older documents were timed with.
constexpr Resolution resolutions[Arpeggiator::numResolutions] = {
    {"32x", 128.0}, {"16x", 64.0}, {"8x", 32.0}, {"7x", 28.0}, {"6x", 24.0}, {"5x", 20.0}, {"4x", 16.0},
    {"3x", 12.0}, {"2x", 8.0}, {"1/1 dot", 6.0}, {"1/1", 4.0}, {"1/2 dot", 3.0}, {"1/1 tri", double(2.6666667f)},
    {"1/2", 2.0}, {"1/4 dot", 1.5}, {"1/2 tri", double(1.3333334f)}, {"1/4", 1.0}, {"1/8 dot", 0.75},
    {"1/4 tri", double(0.6666667f)}, {"1/8", 0.5}, {"1/16 dot", 0.375}, {"1/8 tri", double(0.33333334f)},
    {"1/16", 0.25}, {"1/32 dot", 0.1875}, {"1/16 tri", double(0.16666667f)}, {"1/32", 0.125},
    {"1/64 dot", 0.09375}, {"1/32 tri", double(0.083333336f)}, {"1/64", 0.0625}, {"1/64 tri", double(0.041666668f)}};

// Older documents stored the resolution in another order: straight, dotted, then triplets.
constexpr int legacyResolution[30] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 13, 16, 19, 22, 25,
                                      28, 9,  11, 14, 17, 20, 23, 26, 12, 15, 18, 21, 24, 27, 29};

// Makes a value-to-text function from a name table, with N deduced from the array. The function
// keeps a reference to the table, so pass only tables that live as long as the registered
// parameter, as the constants above do.
template <std::size_t N>
ParameterDescription<int>::ValueToTextFunction TableText(const char* const (&table)[N])
{
    // The capture refers to the array itself, not to this function's parameter, so it stays valid
    // after the return. A value outside the table gives an empty text.
    return [&table](const Element*, int value) {
        return value >= 0 && static_cast<std::size_t>(value) < N ? String(table[value]) : String();
    };
}

// Registers an element-scope integer shown as a plain number, and returns its id. With saved false
// the Saved flag is cleared, as for the recording position.
std::uint32_t Int(const char* name, const char* display, int def, int min, int max,
                  ParameterUnit unit = ParameterUnit::Generic, bool saved = true)
{
    ParameterDescription<int> d(name, def, min, max, unit, 0, ParameterAccess::ReadWrite, ParameterScope::Element);
    d.SetDisplayName(display);
    d.SetFlag(ParameterFlags::Saved, saved);
    return ParameterRegistry::GetInstance().RegisterInt(d);
}

// As Int, but the range starts at 0 and the text comes from a function. max is the last valid
// index, not the number of names: three trigger names need max 2.
std::uint32_t IntWithText(const char* name, const char* display, int def, int max,
                          ParameterDescription<int>::ValueToTextFunction text)
{
    ParameterDescription<int> d(name, def, 0, max, ParameterUnit::Generic, 0, ParameterAccess::ReadWrite,
                                ParameterScope::Element);
    d.SetDisplayName(display);
    d.SetValueToTextFunction(std::move(text));
    return ParameterRegistry::GetInstance().RegisterInt(d);
}

// Registers a normalised percentage whose minimum is fixed at 0. The description takes the default
// as its last argument, after the scope, unlike the integer one.
std::uint32_t Float(const char* name, const char* display, float def, float max, ParameterScope scope)
{
    ParameterDescription<float> d(name, 0.0f, max, ParameterUnit::PercentNormalized, 0, nullptr,
                                  ParameterAccess::ReadWrite, scope, def);
    d.SetDisplayName(display);
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

// Registers an element-scope switch that starts off.
std::uint32_t Bool(const char* name, const char* display, bool saved = true)
{
    ParameterDescription<bool> d(name, false, ParameterAccess::ReadWrite, ParameterScope::Element);
    d.SetDisplayName(display);
    d.SetFlag(ParameterFlags::Saved, saved);
    return ParameterRegistry::GetInstance().RegisterBool(d);
}

// Registers everything and collects the ids. It must run once only, which the static in
// RegisterParameters ensures; call that instead.
Arpeggiator::ParameterIds RegisterAll()
{
    Arpeggiator::ParameterIds ids {};
    ids.mode = IntWithText("Mode", "Mode", 0, numArpModes - 1, TableText(modeNames));
    ids.triggerMode = IntWithText("TriggerMode", "Trigger Mode", 1, 2, TableText(triggerNames));
    ids.octaveMode = IntWithText("OctaveMode", "Octave Mode", 1, 1, TableText(octaveModeNames));
    ids.octave = Int("Octave", "Octave", 0, -6, 6);
    ids.numStrike = Int("NumStrike", "Num Strike", 1, 1, 4);
    ids.repeatBottomNote = Bool("RepeatBottomNote", "Repeat Bottom");
    ids.repeatTopNote = Bool("RepeatTopNote", "Repeat Top");
    // The default, 22, is "1/16" in the resolutions table, 0.25 beats. Moving table entries would
    // change this default too.
    ids.resolution = IntWithText("Resolution", "Resolution", 22, Arpeggiator::numResolutions - 1,
                                 [](const Element*, int value) { return String(Arpeggiator::ResolutionName(value)); });
    // The one parameter here with State scope. It may go up to 1.1, a little past a full step.
    ids.stepLength = Float("StepLength", "Step Length", 1.0f, 1.1f, ParameterScope::State);
    ids.velocityBlend = Float("ArpVelocityBlend", "Arp/Vel. Blend", 0.5f, 1.0f, ParameterScope::Element);
    ids.grooveAmount = Float("GrooveAmount", "Groove Amnt", 0.0f, 1.0f, ParameterScope::Element);
    ids.hold = Bool("Hold", "Hold");
    // Record and RecordIndex describe a recording in progress, so neither carries the Saved flag.
    ids.record = Bool("Record", "Record", false);
    // A count as well as a position: it starts at 0 and may reach 128, the largest NumSteps,
    // because SetRecord turns it into the step count.
    ids.recordIndex = Int("RecordIndex", "RecordIndex", 0, 0, 128, ParameterUnit::Generic, false);
    ids.numSteps = Int("NumSteps", "NumSteps", 16, 1, 128);
    // Step names count from 0, so the first step's parameters are "Step0State", "Step0Size" and so
    // on. Renumbering them would change the registered names.
    for (int i = 0; i < Arpeggiator::numSteps; ++i)
    {
        const auto n = static_cast<std::size_t>(i);
        const std::string index = std::to_string(i);
        const std::string state = "Step" + index + "State", size = "Step" + index + "Size",
                          level = "Step" + index + "Level", offset = "Step" + index + "Offset",
                          cc = "Step" + index + "CC";
        ids.stepState[n] = Int(state.c_str(), state.c_str(), 0, 0, 3);
        ids.stepSize[n] = Float(size.c_str(), size.c_str(), 1.0f, 1.0f, ParameterScope::Element);
        ids.stepLevel[n] = Float(level.c_str(), level.c_str(), 1.0f, 1.0f, ParameterScope::Element);
        ids.stepOffset[n] = Int(offset.c_str(), offset.c_str(), 0, -48, 48, ParameterUnit::SemiTones);
        ids.stepController[n] = Int(cc.c_str(), cc.c_str(), 0, 0, 127);
    }
    // Described by hand because it needs both a minimum of -1 and its own text: IntWithText starts
    // at 0 and Int sets no text function. -1 means that no controller is chosen and shows as
    // "Off".
    ParameterDescription<int> cc("StepCCId", -1, -1, 127, ParameterUnit::Generic, 0, ParameterAccess::ReadWrite,
                                 ParameterScope::Element);
    cc.SetDisplayName("MIDI CC");
    cc.SetValueToTextFunction([](const Element*, int value) { return value < 0 ? String("Off") : String::Number(value); });
    ids.stepCC = ParameterRegistry::GetInstance().RegisterInt(cc);
    return ids;
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const Arpeggiator::ParameterIds& idsAtStart = Arpeggiator::RegisterParameters();
} // namespace arpeggiator_params

// The first caller performs the registration, and the language makes that initialisation happen
// once even with several threads. The reference stays valid for the rest of the program.
const Arpeggiator::ParameterIds& Arpeggiator::RegisterParameters()
{
    static const ParameterIds ids = arpeggiator_params::RegisterAll();
    return ids;
}

// 0.0 for a value outside the table. No entry has that length, so callers can take it as "no such
// resolution" and must check it before dividing.
double Arpeggiator::BeatsPerStep(int value) noexcept
{
    return value >= 0 && value < numResolutions ? arpeggiator_params::resolutions[value].beats : 0.0;
}

// An empty string, never null, for a value outside the table.
const char* Arpeggiator::ResolutionName(int value) noexcept
{
    return value >= 0 && value < numResolutions ? arpeggiator_params::resolutions[value].name : "";
}

const char* Arpeggiator::ModeName(int value) noexcept
{
    return value >= 0 && value < numArpModes ? arpeggiator_params::modeNames[value] : "";
}

// Installs two states of the arpeggiator's own type, which SetTransportChanged relies on for its
// cast, then sets up the groove and binds the parameters.
Arpeggiator::Arpeggiator(const String& instanceName) : EventProcessor("Arpeggiator", instanceName)
{
    SetStates(std::make_unique<ArpeggiatorState>(*this), std::make_unique<ArpeggiatorState>(*this));

    // Shifts the odd entries 1, 3, up to 15 by 0.5 and leaves the even ones alone, which gives a
    // swing shape. The groove amount defaults to 0.
    for (std::size_t i = 1; i < 16; i += 2)
        groove.SetTimeShift(i, 0.5);

    // Asks the function rather than idsAtStart, so the ids exist even for an instance built during
    // static initialisation before that reference is set.
    const ParameterIds& ids = RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    // The optional index is passed on with the setter and getter, so one pair of methods serves
    // all steps. The description found is dereferenced at once: the id must already be registered
    // with this type.
    auto intInfo = [&](std::uint32_t id, auto setter, auto getter, auto... index) {
        return MakeParameterInfo(*registry.FindInt(id), *this, setter, getter, index...);
    };
    auto floatInfo = [&](std::uint32_t id, auto setter, auto getter, auto... index) {
        return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter, index...);
    };
    auto boolInfo = [&](std::uint32_t id, auto setter, auto getter) {
        return MakeParameterInfo(*registry.FindBool(id), *this, setter, getter);
    };

    ParameterInfoList<float> floats;
    floats.push_back(floatInfo(ids.stepLength, &Arpeggiator::SetStepLength, &Arpeggiator::GetStepLength));
    floats.push_back(floatInfo(ids.velocityBlend, &Arpeggiator::SetVelocityBlend, &Arpeggiator::GetVelocityBlend));
    floats.push_back(floatInfo(ids.grooveAmount, &Arpeggiator::SetGrooveAmount, &Arpeggiator::GetGrooveAmount));

    ParameterInfoList<bool> bools;
    bools.push_back(boolInfo(ids.repeatBottomNote, &Arpeggiator::SetRepeatBottomNote, &Arpeggiator::GetRepeatBottomNote));
    bools.push_back(boolInfo(ids.repeatTopNote, &Arpeggiator::SetRepeatTopNote, &Arpeggiator::GetRepeatTopNote));
    bools.push_back(boolInfo(ids.hold, &Arpeggiator::SetHold, &Arpeggiator::GetHold));
    bools.push_back(boolInfo(ids.record, &Arpeggiator::SetRecord, &Arpeggiator::GetRecord));

    ParameterInfoList<int> ints;
    ints.push_back(intInfo(ids.mode, &Arpeggiator::SetMode, &Arpeggiator::GetMode));
    ints.push_back(intInfo(ids.triggerMode, &Arpeggiator::SetTriggerMode, &Arpeggiator::GetTriggerMode));
    ints.push_back(intInfo(ids.octaveMode, &Arpeggiator::SetOctaveMode, &Arpeggiator::GetOctaveMode));
    ints.push_back(intInfo(ids.octave, &Arpeggiator::SetOctave, &Arpeggiator::GetOctave));
    ints.push_back(intInfo(ids.numStrike, &Arpeggiator::SetNumStrike, &Arpeggiator::GetNumStrike));
    ints.push_back(intInfo(ids.resolution, &Arpeggiator::SetResolution, &Arpeggiator::GetResolution));
    ints.push_back(intInfo(ids.recordIndex, &Arpeggiator::SetRecordIndex, &Arpeggiator::GetRecordIndex));
    ints.push_back(intInfo(ids.numSteps, &Arpeggiator::SetNumSteps, &Arpeggiator::GetNumSteps));
    // Mind the crossed names: this binds the controller number shared by all steps, while
    // ids.stepController[n] below binds each step's value through SetStepControllerValue.
    ints.push_back(intInfo(ids.stepCC, &Arpeggiator::SetStepController, &Arpeggiator::GetStepController));
    for (int i = 0; i < numSteps; ++i)
    {
        const auto n = static_cast<std::size_t>(i);
        ints.push_back(intInfo(ids.stepState[n], &Arpeggiator::SetStepState, &Arpeggiator::GetStepState, i));
        floats.push_back(floatInfo(ids.stepSize[n], &Arpeggiator::SetStepSize, &Arpeggiator::GetStepSize, i));
        floats.push_back(floatInfo(ids.stepLevel[n], &Arpeggiator::SetStepLevel, &Arpeggiator::GetStepLevel, i));
        ints.push_back(intInfo(ids.stepOffset[n], &Arpeggiator::SetStepOffset, &Arpeggiator::GetStepOffset, i));
        ints.push_back(intInfo(ids.stepController[n], &Arpeggiator::SetStepControllerValue,
                               &Arpeggiator::GetStepControllerValue, i));
    }
    AddParameters("Arpeggiator", std::move(floats), std::move(bools), std::move(ints), {});
    // Done last, so that the setup above does not leave a new instance marked as modified.
    ClearModifiedFlag();
}

// Translates the twelve generic ids, counted from GenericBase, into this type's own: base + 0 is
// the trigger mode, base + 3 the resolution. Other ids come back unchanged. The order is a
// contract with whoever uses generic ids, so entries must keep their places.
std::uint32_t Arpeggiator::MapParameterId(std::uint32_t parameterId) const
{
    const ParameterIds& ids = RegisterParameters();
    const std::uint32_t order[12] = {ids.triggerMode, ids.hold,          ids.mode,             ids.resolution,
                                     ids.octaveMode,  ids.octave,        ids.stepLength,       ids.velocityBlend,
                                     ids.repeatBottomNote, ids.repeatTopNote, ids.numStrike, ids.grooveAmount};
    const std::uint32_t genericBase = ElementParameterIds::Get().GenericBase();
    if (parameterId >= genericBase && parameterId - genericBase < 12)
        return order[parameterId - genericBase];
    return parameterId;
}

void Arpeggiator::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    EventProcessor::WriteProperties(xml, version);
    // Set after the base class has written, so this number stands. ReadProperties migrates
    // anything below 2; a further format change needs a higher number and its own step there.
    version = 2;
}

// The base class reads first, because the migrations work on the values it has loaded. They run
// whatever it returned, and its result is passed on. A version 0 document goes through both steps.
bool Arpeggiator::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    const bool ok = EventProcessor::ReadProperties(xml, version);
    if (version == 0)
    {
        // Translates the old order into the table's: a stored 13 becomes 22, "1/16". The range
        // check protects the array lookup; a value outside it is left as read.
        const int stored = GetResolution();
        if (stored >= 0 && stored < numResolutions)
            SetIntParameter(RegisterParameters().resolution, arpeggiator_params::legacyResolution[stored]);
    }
    // Overrides the octave mode for these versions: "Repeat Keys" for Chord, "Repeat Pattern" for
    // every other mode. It needs the mode already loaded.
    if (version <= 1)
        SetIntParameter(RegisterParameters().octaveMode, GetMode() == static_cast<int>(ArpMode::chord) ? 1 : 0);
    return ok;
}

// On a transport change the state becomes active unless it is bypassed.
void Arpeggiator::SetTransportChanged(EventProcessorState& state) noexcept
{
    auto& arpState = static_cast<ArpeggiatorState&>(state);
    arpState.active = ! arpState.bypass;
}

// The flag is stored last with release order, so a thread that sees it through an acquire load
// also sees reread and the setting its caller stored just before. Swapping the two stores would
// lose that.
void Arpeggiator::RequestRebuild(bool reread) noexcept
{
    rereadRequest.store(reread, std::memory_order_relaxed);
    rebuildRequest.store(true, std::memory_order_release);
}

// Like the other pattern setters, stores the value before the request, so whoever answers the
// request finds the new value. The value is stored as given, without clamping.
void Arpeggiator::SetMode(int value) noexcept
{
    mode.store(value, std::memory_order_relaxed);
    RequestRebuild(false);
}

void Arpeggiator::SetOctaveMode(int value) noexcept
{
    octaveMode.store(value, std::memory_order_relaxed);
    RequestRebuild(false);
}

void Arpeggiator::SetOctave(int value) noexcept
{
    octave.store(value, std::memory_order_relaxed);
    RequestRebuild(false);
}

void Arpeggiator::SetNumStrike(int value) noexcept
{
    numStrike.store(value, std::memory_order_relaxed);
    RequestRebuild(false);
}

void Arpeggiator::SetRepeatBottomNote(bool value) noexcept
{
    repeatBottom.store(value, std::memory_order_relaxed);
    RequestRebuild(false);
}

void Arpeggiator::SetRepeatTopNote(bool value) noexcept
{
    repeatTop.store(value, std::memory_order_relaxed);
    RequestRebuild(false);
}

// Switching Hold on also asks for a rebuild, but without reading the keys again.
void Arpeggiator::SetHold(bool value) noexcept
{
    hold.store(value, std::memory_order_relaxed);
    // Switching Hold off re-reads the held keys, so released keys leave the pattern.
    RequestRebuild(! value);
}

// Switching on restarts recording at step 0, even when it was already on. Switching off makes the
// recorded length the step count: after 12 recorded steps NumSteps becomes 12. With nothing
// recorded, or when recording was already off, the step count stays, so it never becomes 0.
void Arpeggiator::SetRecord(bool value)
{
    const ParameterIds& ids = RegisterParameters();
    const bool was = record.load(std::memory_order_relaxed);
    if (value)
    {
        recordIndex.store(0, std::memory_order_relaxed);
        NotifyParameterChanged(ids.recordIndex);
    }
    else if (was && GetRecordIndex() > 0)
    {
        // Stores into the atomic directly, so the notification is what tells listeners of the new
        // count.
        stepCount.store(GetRecordIndex(), std::memory_order_relaxed);
        NotifyParameterChanged(ids.numSteps);
    }
    record.store(value, std::memory_order_relaxed);
}

namespace arpeggiator_params
{
// Brings any integer into the step array: numSteps maps to 0 and numSteps + 3 to 3. A negative
// step turns into a huge unsigned value before the modulo, so it too lands inside, though on no
// meaningful step.
std::size_t StepIndex(int step) noexcept
{
    return static_cast<std::size_t>(step) % static_cast<std::size_t>(Arpeggiator::numSteps);
}
} // namespace arpeggiator_params

// The step setters raise no rebuild request. Each field is a separate relaxed atomic, so a reader
// on another thread may see one field of a step changed before another.
void Arpeggiator::SetStepState(int step, int value) noexcept
{
    steps[arpeggiator_params::StepIndex(step)].state.store(value, std::memory_order_relaxed);
}

int Arpeggiator::GetStepState(int step) const noexcept
{
    return steps[arpeggiator_params::StepIndex(step)].state.load(std::memory_order_relaxed);
}

void Arpeggiator::SetStepSize(int step, float value) noexcept
{
    steps[arpeggiator_params::StepIndex(step)].size.store(value, std::memory_order_relaxed);
}

float Arpeggiator::GetStepSize(int step) const noexcept
{
    return steps[arpeggiator_params::StepIndex(step)].size.load(std::memory_order_relaxed);
}

void Arpeggiator::SetStepLevel(int step, float value) noexcept
{
    steps[arpeggiator_params::StepIndex(step)].level.store(value, std::memory_order_relaxed);
}

float Arpeggiator::GetStepLevel(int step) const noexcept
{
    return steps[arpeggiator_params::StepIndex(step)].level.load(std::memory_order_relaxed);
}

// In semitones; the registered range is four octaves either way.
void Arpeggiator::SetStepOffset(int step, int value) noexcept
{
    steps[arpeggiator_params::StepIndex(step)].offset.store(value, std::memory_order_relaxed);
}

int Arpeggiator::GetStepOffset(int step) const noexcept
{
    return steps[arpeggiator_params::StepIndex(step)].offset.load(std::memory_order_relaxed);
}

// The value for this step, registered as 0 to 127; the controller number is a single setting for
// all steps.
void Arpeggiator::SetStepControllerValue(int step, int value) noexcept
{
    steps[arpeggiator_params::StepIndex(step)].controllerValue.store(value, std::memory_order_relaxed);
}

int Arpeggiator::GetStepControllerValue(int step) const noexcept
{
    return steps[arpeggiator_params::StepIndex(step)].controllerValue.load(std::memory_order_relaxed);
}

} // namespace qel

// Stands outside the namespace, hence the qualified names. The factory matches the constructor
// that takes an instance name.
QEL_REGISTER_ELEMENT(Arpeggiator, &qel::ElementTypeRegistration::CreateNamed<qel::Arpeggiator>)
