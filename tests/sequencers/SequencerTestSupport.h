#pragma once

// A host for sequencer elements: a render context at a fixed tempo and rate whose transport runs
// from beat 0, block events cut from one timeline of absolute frames, and the output gathered
// back with absolute times, so a run can be compared across block sizes.

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "foundation/OutputStream.h"

#include "engine/element/EventBuffer.h"
#include "engine/element/EventProcessor.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"

namespace seqtest
{

/** Collects what a MIDI writer sends; a write fails once failAfter bytes went out. */
class MemoryStream : public qel::OutputStream
{
public:
    explicit MemoryStream(std::size_t failAfterBytes = SIZE_MAX) : failAfter(failAfterBytes) {}
    void Flush() override {}
    bool SetPosition(std::int64_t) override { return false; }
    std::int64_t GetPosition() override { return static_cast<std::int64_t>(bytes.size()); }
    bool Write(const void* data, std::int32_t count) override
    {
        if (bytes.size() + static_cast<std::size_t>(count) > failAfter)
            return false;
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + count);
        return true;
    }
    std::vector<std::uint8_t> bytes;

private:
    std::size_t failAfter;
};

/** One channel message of a written MIDI file's event track, at its absolute tick. */
struct MidiFileNote
{
    std::uint32_t tick;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    bool operator==(const MidiFileNote&) const = default;
};

/** The events of the last "MTrk" chunk of a file the sequencers wrote (three-byte messages). */
inline std::vector<MidiFileNote> ReadEventTrack(const std::vector<std::uint8_t>& file)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i + 8 <= file.size(); ++i)
        if (file[i] == 'M' && file[i + 1] == 'T' && file[i + 2] == 'r' && file[i + 3] == 'k')
            at = i + 8;
    std::vector<MidiFileNote> out;
    std::uint32_t tick = 0;
    while (at < file.size())
    {
        std::uint32_t delta = 0;
        while (at < file.size() && (file[at] & 0x80) != 0)
            delta = (delta << 7) | (file[at++] & 0x7F);
        if (at >= file.size())
            break;
        delta = (delta << 7) | file[at++];
        tick += delta;
        if (at + 2 >= file.size() || file[at] == 0xFF)
            break;
        out.push_back({tick, file[at], file[at + 1], file[at + 2]});
        at += 3;
    }
    return out;
}

inline qel::RenderEvent Command(qel::EventType type, std::uint64_t time, std::int32_t port = 0, std::int32_t channel = 0)
{
    qel::RenderEvent e{};
    e.type = type;
    e.time = time;
    e.input = port;
    e.channel = channel;
    return e;
}

inline qel::RenderEvent Note(bool on, std::uint64_t time, std::int32_t note, std::int32_t velocity = 100)
{
    qel::RenderEvent e{};
    e.type = on ? qel::EventType::NoteOn : qel::EventType::NoteOff;
    e.time = time;
    e.data1 = note;
    e.data2 = on ? velocity : 0;
    e.vol = 1.0f;
    return e;
}

struct HostTimeline
{
    double sampleRate = 48000.0;
    double tempo = 120.0;
    bool transportPlaying = true;
    bool looping = false;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    double startBeat = 0.0; ///< the transport's beat at frame 0

    [[nodiscard]] double FramesPerBeat() const { return sampleRate * 60.0 / tempo; }

    /** The context for the block starting at an absolute frame, its beat position counted from 0
        (wrapped into the loop while looping). */
    void SetUpBlock(qel::RenderContext& context, std::uint64_t start) const
    {
        context.SetSampleRate(static_cast<float>(sampleRate));
        context.tempo = static_cast<float>(tempo);
        context.playState = transportPlaying ? qel::PlayState::Playing : qel::PlayState::Stopped;
        context.looping = looping;
        context.loopStart = loopStart;
        context.loopEnd = loopEnd;
        double beat = startBeat + static_cast<double>(start) / FramesPerBeat();
        if (looping && loopEnd > loopStart && beat > loopEnd)
            beat = loopStart + std::fmod(beat - loopStart, loopEnd - loopStart);
        context.beatPosition = beat;
        context.songPosition = beat;
        const auto perBeat = static_cast<std::uint64_t>(FramesPerBeat());
        context.samplesToNextBeat = static_cast<double>((perBeat - start % perBeat) % perBeat);
        context.samplesToNextBar = static_cast<double>((4 * perBeat - start % (4 * perBeat)) % (4 * perBeat));
    }
};

/** Runs totalFrames through the processor in blocks of blockSize; incoming events at absolute
    frames are cut into the blocks. Returns every event the block lists held after processing,
    with absolute times. onBlock, when given, hears each block's start frame first. */
inline std::vector<qel::RenderEvent> RunTimeline(qel::EventProcessor& processor, const HostTimeline& host,
                                                 std::uint32_t blockSize, std::uint64_t totalFrames,
                                                 const std::vector<qel::RenderEvent>& incoming,
                                                 const std::function<void(std::uint64_t)>& onBlock = {})
{
    qel::RenderContext context;
    std::vector<qel::RenderEvent> out;
    std::size_t next = 0;
    for (std::uint64_t start = 0; start < totalFrames; start += blockSize)
    {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(blockSize, totalFrames - start));
        host.SetUpBlock(context, start);
        if (onBlock)
            onBlock(start);
        qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
        while (next < incoming.size() && incoming[next].time < start + n)
        {
            qel::RenderEvent e = incoming[next++];
            e.time -= start;
            events.push_back(e);
        }
        processor.ProcessEventBlock(context, events, n);
        for (qel::RenderEvent e : events)
        {
            e.time += start;
            out.push_back(e);
        }
        context.BeginBlock(n);
    }
    return out;
}

} // namespace seqtest
