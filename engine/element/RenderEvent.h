#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <variant>

namespace qel
{

class Element;

/** Type codes of render events. MIDI channel messages keep their status kinds (128..224), engine
    events use 256..270. The type field holds any 32-bit value: codes not listed here are passed on
    unchanged by every list and queue and ignored by consumers that do not know them. */
enum class EventType : std::int32_t
{
    None = 0,

    NoteOff = 128,
    NoteOn = 144, ///< velocity 0 means note-off wherever notes are interpreted
    PolyPressure = 160,
    Controller = 176,
    ProgramChange = 192,
    ChannelPressure = 208,
    PitchBend = 224,

    SetElementActive = 256,
    VoiceGain = 257,
    StartLoopPlayers = 258,
    StopLoopPlayers = 259,
    TransportStart = 260,
    TransportStop = 261,
    RecordStart = 262,
    RecordStop = 263,
    Locate = 264,
    HostLoopWrap = 265, ///< time = sample of the loop end
    SelectSequence = 266,
    FloatParameterChange = 267,
    IntParameterChange = 268,
    BoolParameterChange = 269,
    ScriptModulation = 270,
};

/** How the extra bytes of a note event are to be read. */
enum class NotePayloadKind : std::int32_t
{
    Plain = 0,
    StepReference = 1,
    PartWay = 2, ///< started before the current position; elapsed holds the beats already past
    Slice = 3,   ///< slice holds the slice index
};

/** The engine's one timed event record: 88 bytes, copied as plain bytes.

    The byte positions are fixed: scripts and payload readers reinterpret the bytes at these
    offsets, and the payloads of different types overlay the same bytes. The named fields from
    byte 32 on are those of MIDI channel messages; engine events read and write their payloads
    through the records below (or Load and Store), which may cover the input, channel and layer
    fields too.

    A value-initialised record has every byte zero. Producers start from such a record and set
    only the fields they use, so fields a type does not use read 0.

    Thread safety: a plain value; any thread.
*/
struct RenderEvent
{
    static constexpr std::size_t size = 88;

    EventType type = EventType::None; ///< bytes 0-3
    std::uint32_t unused = 0;         ///< bytes 4-7, not part of the event (equality skips them)
    std::uint64_t time = 0;           ///< samples from the block start; queue time inside an EventQueue
    std::uint8_t noteFlag = 0;        ///< read by the keygroup's note-on handling
    std::uint8_t reserved0[3] {};
    std::int32_t input = 0;   ///< MIDI input port from 0; -1 = none
    std::int32_t channel = 0; ///< MIDI channel from 0; -1 = none
    std::int32_t layer = 0;   ///< index of the layer the event is meant for; -1 = any

    // MIDI channel messages.
    std::int32_t data1 = 0; ///< note, controller, program, pressure, or low 7 bits of the bend
    std::int32_t data2 = 0; ///< velocity, release velocity, value, or high 7 bits of the bend
    std::int32_t id = 0;    ///< note id (a script's voice id) when idGiven
    std::uint8_t idGiven = 0;
    std::uint8_t reserved1[3] {};
    float vol = 0.0f;  ///< note gain; 1 for notes made from MIDI
    float pan = 0.0f;  ///< note pan offset
    float tune = 0.0f; ///< note tuning offset
    std::int16_t oscIndex = 0; ///< oscillator the note is meant for, when oscIndexGiven
    std::uint8_t oscIndexGiven = 0;
    std::uint8_t reserved2 = 0;
    NotePayloadKind payloadKind = NotePayloadKind::Plain;
    std::int32_t slice = 0;  ///< slice index from 0 (NotePayloadKind::Slice)
    double elapsed = 0.0;    ///< beats of the note already past (NotePayloadKind::PartWay)
    std::uint8_t reserved3[8] {};

    /** The value of type T stored at byte offset. */
    template <typename T, std::size_t offset>
    [[nodiscard]] T Load() const noexcept
    {
        static_assert(std::is_trivially_copyable_v<T> && offset + sizeof(T) <= size);
        T value;
        std::memcpy(&value, reinterpret_cast<const std::byte*>(this) + offset, sizeof(T));
        return value;
    }

    /** Writes value over the bytes at offset, whichever named fields they belong to. */
    template <typename T, std::size_t offset>
    void Store(const T& value) noexcept
    {
        static_assert(std::is_trivially_copyable_v<T> && offset + sizeof(T) <= size);
        std::memcpy(reinterpret_cast<std::byte*>(this) + offset, &value, sizeof(T));
    }

    /** Equal when type, time and every later byte are equal, compared byte for byte (so 0.0 and
        -0.0 differ, and a NaN equals the same NaN). */
    friend bool operator==(const RenderEvent& a, const RenderEvent& b) noexcept;
};

static_assert(sizeof(RenderEvent) == RenderEvent::size);
static_assert(std::is_trivially_copyable_v<RenderEvent> && std::is_standard_layout_v<RenderEvent>);
static_assert(offsetof(RenderEvent, type) == 0);
static_assert(offsetof(RenderEvent, unused) == 4);
static_assert(offsetof(RenderEvent, time) == 8);
static_assert(offsetof(RenderEvent, noteFlag) == 16);
static_assert(offsetof(RenderEvent, input) == 20);
static_assert(offsetof(RenderEvent, channel) == 24);
static_assert(offsetof(RenderEvent, layer) == 28);
static_assert(offsetof(RenderEvent, data1) == 32);
static_assert(offsetof(RenderEvent, data2) == 36);
static_assert(offsetof(RenderEvent, id) == 40);
static_assert(offsetof(RenderEvent, idGiven) == 44);
static_assert(offsetof(RenderEvent, vol) == 48);
static_assert(offsetof(RenderEvent, pan) == 52);
static_assert(offsetof(RenderEvent, tune) == 56);
static_assert(offsetof(RenderEvent, oscIndex) == 60);
static_assert(offsetof(RenderEvent, oscIndexGiven) == 62);
static_assert(offsetof(RenderEvent, payloadKind) == 64);
static_assert(offsetof(RenderEvent, slice) == 68);
static_assert(offsetof(RenderEvent, elapsed) == 72);
static_assert(offsetof(RenderEvent, reserved3) == 80);
// Element pointers travel in 8-byte slots.
static_assert(sizeof(Element*) <= sizeof(std::uint64_t));

/*  Payloads of engine events. Each record's Read decodes the bytes of an event of its type (the
    caller checks the type); WriteTo sets the type and the payload bytes and leaves every other
    byte as it was. Any thread, no allocation. */

/** 256: sets the target's active flag (a layer, through its pending ring). The target pointer
    lies over the channel and layer fields (bytes 24-31), the flag at byte 32. */
struct ElementActivation
{
    Element* target = nullptr;
    bool active = false;

    [[nodiscard]] static ElementActivation Read(const RenderEvent& event) noexcept;
    void WriteTo(RenderEvent& event) const noexcept;
};

/** 257: a script's fade of one voice. Bytes 32 start gain, 36 start-gain-given, 40 target gain,
    44 voice id, 48 ramp time, 56 release flag, 60 note, 64 note-given, 68 velocity,
    72 velocity-given. */
struct VoiceGainCommand
{
    std::optional<float> startGain; ///< the gain jumps here first when given
    float targetGain = 0.0f;
    std::int32_t voiceId = 0;
    double rampMilliseconds = 0.0;
    bool release = false;
    /** With release set and a note given, MIDI states take the command as that note's note-off. */
    std::optional<std::int32_t> note;
    std::optional<std::int32_t> velocity;

    [[nodiscard]] static VoiceGainCommand Read(const RenderEvent& event) noexcept;
    void WriteTo(RenderEvent& event) const noexcept;
};

/** 258: start the loop players. Bytes 20 manager setting, 24 synchronised start (int32, nonzero
    = on), 32 start offset in beats. */
struct LoopPlayersStart
{
    std::int32_t managerSetting = 0;
    bool synchronisedStart = false;
    double startOffsetBeats = 0.0;

    [[nodiscard]] static LoopPlayersStart Read(const RenderEvent& event) noexcept;
    void WriteTo(RenderEvent& event) const noexcept;
};

/** 259: stop the loop players. Byte 20 manager setting. */
struct LoopPlayersStop
{
    std::int32_t managerSetting = 0;

    [[nodiscard]] static LoopPlayersStop Read(const RenderEvent& event) noexcept;
    void WriteTo(RenderEvent& event) const noexcept;
};

/** 264: move the transport. The beat position lies over the channel and layer fields (bytes 24-31). */
struct LocateCommand
{
    double beatPosition = 0.0;

    [[nodiscard]] static LocateCommand Read(const RenderEvent& event) noexcept;
    void WriteTo(RenderEvent& event) const noexcept;
};

/** 266: select a sequence before a start or stop. Bytes 20 manager setting, 24 index (-1 = none). */
struct SequenceSelection
{
    std::int32_t managerSetting = 0;
    std::int32_t index = -1;

    [[nodiscard]] static SequenceSelection Read(const RenderEvent& event) noexcept;
    void WriteTo(RenderEvent& event) const noexcept;
};

/** 267, 268, 269: set a float, int or bool parameter. Bytes 32 parameter id, 36 voice-addressed,
    40 voice id, 44 accumulate, 45 immediate, 48 target element (none = every element that
    handles it), 56 value. The type of the value picks the event type. */
struct ParameterChange
{
    std::uint32_t parameterId = 0;
    bool voiceAddressed = false;
    std::int32_t voiceId = 0;
    bool accumulate = false; ///< voice-addressed only
    bool immediate = false;  ///< voice-addressed only
    Element* target = nullptr;
    std::variant<float, std::int32_t, bool> value;

    /** The value is read as the event's type says; a type other than 268 or 269 reads a float. */
    [[nodiscard]] static ParameterChange Read(const RenderEvent& event) noexcept;
    void WriteTo(RenderEvent& event) const noexcept;
};

/** 270: a script drives the script-event modulation sources whose "EventId" equals eventId.
    Bytes 32 event id, 36 voice id, 40 voice-given, 44 target value, 48 time to reach it,
    52 start value, 56 start-value-given. */
struct ScriptModulationCommand
{
    std::int32_t eventId = 0;
    std::optional<std::int32_t> voiceId;
    float targetValue = 0.0f; ///< -1..1
    float rampTime = 0.0f;    ///< time to reach the target as the script gave it, at least 0
    std::optional<float> startValue; ///< -1..1

    [[nodiscard]] static ScriptModulationCommand Read(const RenderEvent& event) noexcept;
    void WriteTo(RenderEvent& event) const noexcept;
};

} // namespace qel
