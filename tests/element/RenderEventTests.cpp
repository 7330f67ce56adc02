/*
 * Pins down the byte layout of the render event record and the payloads that overlay it. Typed
 * payloads are written with WriteTo, inspected through BytesAt at fixed offsets, and then read
 * back with Read, so a write and a read that agree on a wrong position still fail. Other tests
 * cover zero initialisation and the byte-wise equality that whole-record comparisons depend on.
 * Moving a field therefore means changing the offsets here and in whatever else reads those bytes.
 */
#include "engine/element/RenderEvent.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <variant>

namespace
{

// Reads the bytes at a position directly, independent of the record's own accessors.
template <typename T>
T BytesAt(const qel::RenderEvent& event, std::size_t offset)
{
    // Copying with memcpy works at any offset and avoids reading the record through a pointer of
    // another type. T must be trivially copyable, and offset + sizeof(T) must stay within the
    // record.
    T value;
    std::memcpy(&value, reinterpret_cast<const std::byte*>(&event) + offset, sizeof(T));
    return value;
}

// The counterpart of BytesAt, for planting values that the typed writers would not produce.
template <typename T>
void PutBytes(qel::RenderEvent& event, std::size_t offset, T value)
{
    std::memcpy(reinterpret_cast<std::byte*>(&event) + offset, &value, sizeof(T));
}

// The result is an address to store and compare. It points at no element and must not be
// dereferenced.
qel::Element* FakeElement(std::uintptr_t address)
{
    return reinterpret_cast<qel::Element*>(address);
}

TEST(RenderEvent, ValueInitialisedRecordIsAllZeroBytes)
{
    // Fill the storage first so that a byte the constructor forgets shows up.
    alignas(qel::RenderEvent) std::array<std::byte, qel::RenderEvent::size> storage;
    storage.fill(std::byte { 0xA5 });
    // Placement new builds the record over the filled bytes, which is why the storage needs the
    // record's alignment. The braces matter: they request value initialisation.
    const auto* event = new (storage.data()) qel::RenderEvent {};

    for (std::size_t i = 0; i < qel::RenderEvent::size; ++i)
        EXPECT_EQ(storage[i], std::byte { 0 }) << "byte " << i;
    EXPECT_EQ(event->type, qel::EventType::None);
}

TEST(RenderEvent, EqualityComparesTypeAndEveryByteFromTheTimeOn)
{
    qel::RenderEvent base;
    base.type = qel::EventType::NoteOn;
    base.time = 12;
    base.data1 = 60;
    base.data2 = 100;
    base.vol = 1.0f;

    // Starts at 8, where the byte comparison begins; the type and the unused field lie before it
    // and are checked separately below.
    for (std::size_t offset = 8; offset < qel::RenderEvent::size; ++offset)
    {
        qel::RenderEvent other = base;
        // Flipping the lowest bit changes a byte whatever it held, so 60 becomes 61 and 0 becomes
        // 1. One differing byte must be enough to break equality.
        PutBytes(other, offset, static_cast<std::uint8_t>(BytesAt<std::uint8_t>(other, offset) ^ 0x01));
        EXPECT_FALSE(other == base) << "byte " << offset;
    }

    qel::RenderEvent otherType = base;
    otherType.type = qel::EventType::NoteOff;
    EXPECT_FALSE(otherType == base);

    qel::RenderEvent otherPadding = base;
    // The unused field takes no part in equality, so records may differ there and still match.
    otherPadding.unused = 0xFFFFFFFF;
    EXPECT_TRUE(otherPadding == base);
}

TEST(RenderEvent, EqualityIsByteWiseForFloats)
{
    qel::RenderEvent a;
    qel::RenderEvent b;
    // The two zeros are equal as floats but differ in the sign bit, so the records differ.
    a.pan = 0.0f;
    b.pan = -0.0f;
    EXPECT_FALSE(a == b);

    // NaN is unequal to itself as a float, but both fields hold the same bits here, so the records
    // match.
    a.pan = b.pan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(a == b);
}

TEST(RenderEvent, LoadAndStoreReachAnyBytePosition)
{
    qel::RenderEvent event;
    event.Store<double, 24>(3.5); // over channel and layer
    EXPECT_EQ(BytesAt<double>(event, 24), 3.5);
    // The outer parentheses keep the comma between the template arguments from splitting the
    // macro's own arguments.
    EXPECT_EQ((event.Load<double, 24>()), 3.5);

    // Shows that data1 sits at byte 32, where several of the payloads below begin.
    event.data1 = 0x01020304;
    EXPECT_EQ((event.Load<std::int32_t, 32>()), 0x01020304);
}

// Each payload: the record survives a write and a read, and lands on the byte positions that
// scripts and other readers use.
TEST(RenderEventPayload, ElementActivation)
{
    qel::RenderEvent event;
    event.time = 7;
    // The eight bytes of this address all differ, so a truncated or shifted pointer would be
    // noticed.
    const qel::ElementActivation payload { FakeElement(0x123456789ABCDEF0), true };
    payload.WriteTo(event);

    EXPECT_EQ(event.type, qel::EventType::SetElementActive);
    EXPECT_EQ(BytesAt<std::uint64_t>(event, 24), 0x123456789ABCDEF0u);
    EXPECT_EQ(BytesAt<std::uint8_t>(event, 32), 1);
    // The payload leaves the time alone, so it can be set before WriteTo.
    EXPECT_EQ(event.time, 7u);

    const auto read = qel::ElementActivation::Read(event);
    EXPECT_EQ(read.target, payload.target);
    EXPECT_TRUE(read.active);
}

TEST(RenderEventPayload, VoiceGainCommand)
{
    qel::RenderEvent event;
    event.input = 2;
    event.channel = 3;
    event.layer = 4;
    qel::VoiceGainCommand command;
    command.startGain = 0.25f;
    command.targetGain = 0.75f;
    command.voiceId = 1234;
    command.rampMilliseconds = 150.5;
    command.release = true;
    command.note = 61;
    command.velocity = 90;
    command.WriteTo(event);

    EXPECT_EQ(event.type, qel::EventType::VoiceGain);
    // Each optional value is followed by a byte that tells whether it is present: startGain at 32
    // with its flag at 36, note at 60 with 64, velocity at 68 with 72. The byte at 56 is the
    // release flag.
    EXPECT_EQ(BytesAt<float>(event, 32), 0.25f);
    EXPECT_EQ(BytesAt<std::uint8_t>(event, 36), 1);
    EXPECT_EQ(BytesAt<float>(event, 40), 0.75f);
    EXPECT_EQ(BytesAt<std::int32_t>(event, 44), 1234);
    EXPECT_EQ(BytesAt<double>(event, 48), 150.5);
    EXPECT_EQ(BytesAt<std::uint8_t>(event, 56), 1);
    EXPECT_EQ(BytesAt<std::int32_t>(event, 60), 61);
    EXPECT_EQ(BytesAt<std::uint8_t>(event, 64), 1);
    EXPECT_EQ(BytesAt<std::int32_t>(event, 68), 90);
    EXPECT_EQ(BytesAt<std::uint8_t>(event, 72), 1);
    EXPECT_EQ(event.input, 2); // the layer routes by these; the payload leaves them alone
    EXPECT_EQ(event.channel, 3);
    EXPECT_EQ(event.layer, 4);

    const auto read = qel::VoiceGainCommand::Read(event);
    EXPECT_EQ(read.startGain, 0.25f);
    EXPECT_EQ(read.targetGain, 0.75f);
    EXPECT_EQ(read.voiceId, 1234);
    EXPECT_EQ(read.rampMilliseconds, 150.5);
    EXPECT_TRUE(read.release);
    EXPECT_EQ(read.note, 61);
    EXPECT_EQ(read.velocity, 90);
}

TEST(RenderEventPayload, VoiceGainCommandWithoutOptionalValues)
{
    qel::RenderEvent event;
    qel::VoiceGainCommand command;
    command.targetGain = 1.0f;
    command.release = true;
    command.WriteTo(event);

    // An absent value is marked by a zero flag, which Read turns back into an empty optional and
    // not into a value of zero.
    EXPECT_EQ(BytesAt<std::uint8_t>(event, 36), 0);
    EXPECT_EQ(BytesAt<std::uint8_t>(event, 64), 0); // release without a note: no note-off
    EXPECT_EQ(BytesAt<std::uint8_t>(event, 72), 0);

    const auto read = qel::VoiceGainCommand::Read(event);
    EXPECT_FALSE(read.startGain.has_value());
    EXPECT_FALSE(read.note.has_value());
    EXPECT_FALSE(read.velocity.has_value());
    EXPECT_TRUE(read.release);
}

TEST(RenderEventPayload, LoopPlayersAndSequenceSelection)
{
    qel::RenderEvent start;
    qel::LoopPlayersStart { 5, true, 1.5 }.WriteTo(start);
    EXPECT_EQ(start.type, qel::EventType::StartLoopPlayers);
    EXPECT_EQ(BytesAt<std::int32_t>(start, 20), 5);
    // The boolean is stored as a full 32-bit integer here, unlike the single-byte flags of the
    // voice gain payload.
    EXPECT_EQ(BytesAt<std::int32_t>(start, 24), 1);
    EXPECT_EQ(BytesAt<double>(start, 32), 1.5);

    PutBytes<std::int32_t>(start, 24, -7); // any nonzero value means synchronised
    const auto readStart = qel::LoopPlayersStart::Read(start);
    EXPECT_EQ(readStart.managerSetting, 5);
    EXPECT_TRUE(readStart.synchronisedStart);
    EXPECT_EQ(readStart.startOffsetBeats, 1.5);

    qel::RenderEvent stop;
    qel::LoopPlayersStop { 6 }.WriteTo(stop);
    EXPECT_EQ(stop.type, qel::EventType::StopLoopPlayers);
    EXPECT_EQ(BytesAt<std::int32_t>(stop, 20), 6);
    EXPECT_EQ(qel::LoopPlayersStop::Read(stop).managerSetting, 6);

    qel::RenderEvent select;
    qel::SequenceSelection { 8, -1 }.WriteTo(select);
    EXPECT_EQ(select.type, qel::EventType::SelectSequence);
    EXPECT_EQ(BytesAt<std::int32_t>(select, 20), 8);
    // The index is signed, so -1 must come back as -1 and not as a large positive number.
    EXPECT_EQ(BytesAt<std::int32_t>(select, 24), -1);
    EXPECT_EQ(qel::SequenceSelection::Read(select).index, -1);
}

TEST(RenderEventPayload, LocateOverlaysChannelAndLayer)
{
    qel::RenderEvent event;
    qel::LocateCommand { 17.25 }.WriteTo(event);
    EXPECT_EQ(event.type, qel::EventType::Locate);
    // The double fills bytes 24 to 31, so writing a locate command replaces the channel and layer
    // of the event.
    EXPECT_EQ(BytesAt<double>(event, 24), 17.25);
    EXPECT_EQ(qel::LocateCommand::Read(event).beatPosition, 17.25);
}

// The event type records which alternative the variant held, and Read has to recover the same one
// from it. A new alternative needs its own event type and a row in this table.
TEST(RenderEventPayload, ParameterChangeTypeFollowsTheValue)
{
    struct Case
    {
        std::variant<float, std::int32_t, bool> value;
        qel::EventType type;
    };
    // The integer is spelled as int32_t so that it selects that alternative exactly.
    for (const Case& c : { Case { 0.5f, qel::EventType::FloatParameterChange },
                           Case { std::int32_t { -3 }, qel::EventType::IntParameterChange },
                           Case { true, qel::EventType::BoolParameterChange } })
    {
        qel::ParameterChange change;
        change.parameterId = 0xDEADBEEF;
        change.voiceAddressed = true;
        change.voiceId = 42;
        // These two flags sit in neighbouring bytes, 44 and 45, and get opposite values so that a
        // swap would show.
        change.accumulate = true;
        change.immediate = false;
        change.target = FakeElement(0x1000);
        change.value = c.value;

        qel::RenderEvent event;
        change.WriteTo(event);

        EXPECT_EQ(event.type, c.type);
        EXPECT_EQ(BytesAt<std::uint32_t>(event, 32), 0xDEADBEEFu);
        EXPECT_EQ(BytesAt<std::uint8_t>(event, 36), 1);
        EXPECT_EQ(BytesAt<std::int32_t>(event, 40), 42);
        EXPECT_EQ(BytesAt<std::uint8_t>(event, 44), 1);
        EXPECT_EQ(BytesAt<std::uint8_t>(event, 45), 0);
        EXPECT_EQ(BytesAt<std::uint64_t>(event, 48), 0x1000u);

        const auto read = qel::ParameterChange::Read(event);
        EXPECT_EQ(read.parameterId, 0xDEADBEEFu);
        EXPECT_TRUE(read.voiceAddressed);
        EXPECT_EQ(read.voiceId, 42);
        EXPECT_TRUE(read.accumulate);
        EXPECT_FALSE(read.immediate);
        EXPECT_EQ(read.target, change.target);
        // Comparing variants checks the alternative as well as the value, so an integer read back
        // as a float would fail.
        EXPECT_EQ(read.value, c.value);
    }

    // The loop checks the value only through Read; these lines fix its raw form at byte 56 for
    // each alternative.
    qel::RenderEvent event;
    qel::ParameterChange { .value = 0.5f }.WriteTo(event);
    EXPECT_EQ(BytesAt<float>(event, 56), 0.5f);
    qel::ParameterChange { .value = std::int32_t { -3 } }.WriteTo(event);
    EXPECT_EQ(BytesAt<std::int32_t>(event, 56), -3);
    qel::ParameterChange { .value = true }.WriteTo(event);
    EXPECT_EQ(BytesAt<std::uint8_t>(event, 56), 1);
}

TEST(RenderEventPayload, ScriptModulation)
{
    qel::RenderEvent event;
    qel::ScriptModulationCommand command;
    command.eventId = 3;
    command.voiceId = 77;
    command.targetValue = -0.5f;
    command.rampTime = 250.0f;
    command.startValue = 0.25f;
    command.WriteTo(event);

    EXPECT_EQ(event.type, qel::EventType::ScriptModulation);
    EXPECT_EQ(BytesAt<std::int32_t>(event, 32), 3);
    EXPECT_EQ(BytesAt<std::int32_t>(event, 36), 77);
    // Marks voiceId at 36 as present; the byte at 56 does the same for startValue at 52.
    EXPECT_EQ(BytesAt<std::uint8_t>(event, 40), 1);
    EXPECT_EQ(BytesAt<float>(event, 44), -0.5f);
    EXPECT_EQ(BytesAt<float>(event, 48), 250.0f);
    EXPECT_EQ(BytesAt<float>(event, 52), 0.25f);
    EXPECT_EQ(BytesAt<std::uint8_t>(event, 56), 1);

    const auto read = qel::ScriptModulationCommand::Read(event);
    EXPECT_EQ(read.eventId, 3);
    EXPECT_EQ(read.voiceId, 77);
    EXPECT_EQ(read.targetValue, -0.5f);
    EXPECT_EQ(read.rampTime, 250.0f);
    EXPECT_EQ(read.startValue, 0.25f);

    // Writes over the same event on purpose: both presence flags are still 1 from the first
    // command, so WriteTo must clear them and cannot rely on a fresh record.
    qel::ScriptModulationCommand { .eventId = 4 }.WriteTo(event);
    const auto bare = qel::ScriptModulationCommand::Read(event);
    EXPECT_FALSE(bare.voiceId.has_value());
    EXPECT_FALSE(bare.startValue.has_value());
}

} // namespace
