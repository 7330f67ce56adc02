// The processing element on its own: the sub-block loop, the event pass with its chain, filter
// and posted events, bypass, outputs, meters, sources and event processors, XML sections.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml2.h>

#include "element/RenderTestElements.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "plugin/bus/MonitoringHelper.h"

namespace qel::test
{
namespace
{

/** A tone element with a ring for posted events and an optional filter. */
class RingTone : public ToneElement
{
public:
    // The capacity counts slots, and the ring holds one event less, so the default takes nine.
    // Both logs are switched on because the tests read the element's handled and calls lists.
    explicit RingTone(std::size_t ringCapacity = 10, const String& name = "Tone") : ToneElement(name)
    {
        SetPendingEventCapacity(ringCapacity);
        logEvents = true;
        logCalls = true;
    }

    /** With the filter on, controller 13 is refused. */
    void FilterController13(bool on)
    {
        // The flag is set first, so that it already has its new value when the change is
        // announced.
        SetEventFilter(on);
        OnEventFilterChanged();
    }

    // Both conditions must hold for a refusal: a note with data1 13 still passes, and so does any
    // other controller.
    bool AcceptsEvent(const RenderEvent& event) const noexcept override
    {
        return !(event.type == EventType::Controller && event.data1 == 13);
    }
};

/** An event processor that appends a controller 99 at frame 0 of every block and records the
    order of what it saw. */
class AppendingProcessor : public EventProcessor
{
public:
    explicit AppendingProcessor(const String& name = String()) : EventProcessor("AppendingTest", name) {}

    // Grows over all blocks and is not cleared between them.
    std::vector<std::uint64_t> seenTimes;

    void ProcessEventBlock(RenderContext&, EventBuffer& events, std::uint32_t) noexcept override
    {
        // Recording comes before the append, so the processor does not log its own event.
        // Appending inside the loop could also invalidate the iterators.
        for (const RenderEvent& event : events)
            seenTimes.push_back(event.time);
        // Goes to the end of the list although its time is 0, which lets a test see whether
        // anything re-sorts the events afterwards.
        events.push_back(MakeController(0, 99, 1));
    }
};

/** A tone element prepared at 48 kHz with a 128-frame block over a stereo bus of its own. */
struct Fixture
{
    // Builds on a RingTone unless a test brings its own element. Such an element can be configured
    // beforehand, since it is prepared here.
    explicit Fixture(std::shared_ptr<ToneElement> element = std::make_shared<RingTone>())
        : tone(std::move(element)), left(128), right(128)
    {
        tone->Prepare(128, 48000.0f);
        tone->InitOutputBus(0, &bus);
        context.SetSampleRate(48000.0f);
    }

    // Runs one block in the order a host would: events, then audio, then the context moves on. The
    // frame count must not exceed 128, the size of the buffers. The input is copied into an
    // EventBuffer of its own, which the chain may extend.
    void Block(std::uint32_t frames, std::vector<RenderEvent> input = {})
    {
        EventBuffer events(input.begin(), input.end());
        tone->ProcessEvents(context, events, frames);
        tone->Render(context, frames);
        context.BeginBlock(frames);
    }

    std::shared_ptr<ToneElement> tone;
    std::vector<float> left;
    std::vector<float> right;
    // Takes its pointers from left and right, and the bus takes its own from this table, so these
    // members must keep their order and the vectors must not be resized.
    std::array<float*, 2> table { left.data(), right.data() };
    Bus bus { ChannelSetType::Stereo, 128, table.data() };
    RenderContext context;
};

// Reduces events to their data1. The tests give each event a distinct number there, so comparing
// the lists checks order and completeness at once.
std::vector<std::int32_t> Data1Of(const std::vector<RenderEvent>& events)
{
    std::vector<std::int32_t> values;
    for (const RenderEvent& event : events)
        values.push_back(event.data1);
    return values;
}

//==================================================================================================
// Sub-block loop

TEST(ProcessingElementRender, ConstantBlockRunsInOnePieceAndAChangeSplitsIntoSubBlocks)
{
    Fixture f;
    f.Block(100);
    ASSERT_EQ(f.tone->calls.size(), 1u);
    EXPECT_EQ(f.tone->calls[0].position, 0u);
    EXPECT_EQ(f.tone->calls[0].frames, 100u);

    // A gain change glides: the next block varies and runs as 32, 32, 32 and 4 frames, with the
    // gain written before each sub-block.
    f.tone->calls.clear();
    // The change sits at frame 10, yet the pieces still start at multiples of 32: 3 * 32 + 4 =
    // 100.
    f.Block(100, { MakeFloatChange(10, ToneElement::GainId(), 0.0f) });
    ASSERT_EQ(f.tone->calls.size(), 4u);
    const std::uint32_t positions[] = { 0, 32, 64, 96 };
    const std::uint32_t frames[] = { 32, 32, 32, 4 };
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(f.tone->calls[i].position, positions[i]);
        EXPECT_EQ(f.tone->calls[i].frames, frames[i]);
        // The first sub-block has no predecessor in this block to compare with.
        if (i > 0)
        {
            EXPECT_LT(f.tone->calls[i].gain, f.tone->calls[i - 1].gain) << "sub-block " << i;
        }
    }

    // Within each sub-block the written gain holds.
    for (std::uint32_t n = 0; n < 100; ++n)
    {
        // The tone runs on from the first block, so frame 0 here is sample 100. The integer
        // division picks the call: frame 95 belongs to call 2, frame 96 to call 3.
        const float expected = ToneSample(100 + n, 0) * f.tone->calls[n / 32].gain;
        ASSERT_FLOAT_EQ(f.left[n], expected) << "frame " << n;
    }

    f.tone->calls.clear();
    f.Block(0);
    // Either outcome is accepted for an empty block: no processing call, or one with zero frames.
    EXPECT_TRUE(f.tone->calls.empty() || f.tone->calls[0].frames == 0);
}

//==================================================================================================
// Event pass

TEST(ProcessingElementEvents, PostedEventsFollowInputEventsOfTheSameTimeInPostingOrder)
{
    Fixture f;
    auto& tone = *f.tone;
    // Posted out of time order: two events at time 5, then one at time 0. The numbers 2, 3 and 4
    // show the order of posting.
    EXPECT_TRUE(tone.PushPendingEvent(MakeController(5, 2, 0)));
    EXPECT_TRUE(tone.PushPendingEvent(MakeController(5, 3, 0)));
    EXPECT_TRUE(tone.PushPendingEvent(MakeController(0, 4, 0)));

    f.Block(64, { MakeController(1, 10, 0), MakeController(5, 11, 0), MakeController(9, 12, 0) });

    // By time: 4 at 0, 10 at 1, then at 5 the input event 11 before the posted 2 and 3, and 12 at
    // 9.
    EXPECT_EQ(Data1Of(tone.handled), (std::vector<std::int32_t> { 4, 10, 11, 2, 3, 12 }));
    EXPECT_TRUE(tone.GetPendingEvents().IsEmpty());
}

TEST(ProcessingElementEvents, WithoutPostedEventsTheInputOrderAndTheChainsResultStand)
{
    Fixture f;
    auto processorOwner = std::make_shared<AppendingProcessor>();
    // The reference is taken before the pointer is moved away; the element keeps the processor
    // alive from then on.
    AppendingProcessor& processor = *processorOwner;
    f.tone->AddEventProcessor(std::move(processorOwner));

    // Out of order on purpose: nothing sorts a list without posted events.
    f.Block(64, { MakeController(9, 20, 0), MakeController(3, 21, 0) });

    EXPECT_EQ(processor.seenTimes, (std::vector<std::uint64_t> { 9, 3 }));
    // The processor's appended event (time 0, after the others) reaches the element as it is.
    EXPECT_EQ(Data1Of(f.tone->handled), (std::vector<std::int32_t> { 20, 21, 99 }));
}

TEST(ProcessingElementEvents, ChainRunsInOrderAndSkipsEmptySlots)
{
    Fixture f;
    auto firstOwner = std::make_shared<AppendingProcessor>();
    auto secondOwner = std::make_shared<AppendingProcessor>();
    AppendingProcessor& first = *firstOwner;
    AppendingProcessor& second = *secondOwner;
    f.tone->AddEventProcessor(std::move(firstOwner));
    // A null processor occupies a slot between the two real ones, and the pass has to step over
    // it.
    f.tone->AddEventProcessor(nullptr);
    f.tone->AddEventProcessor(std::move(secondOwner));

    f.Block(64, { MakeController(4, 30, 0) });

    // The first sees only controller 30 and appends a 99; the second sees both and appends
    // another, which makes three events for the element.
    EXPECT_EQ(first.seenTimes.size(), 1u);
    EXPECT_EQ(second.seenTimes.size(), 2u) << "the second sees the first one's addition";
    EXPECT_EQ(Data1Of(f.tone->handled), (std::vector<std::int32_t> { 30, 99, 99 }));
}

TEST(ProcessingElementEvents, FilterRefusesInputAndPostedEvents)
{
    auto owner = std::make_shared<RingTone>();
    // The filter is switched on before the element is prepared and receives its first event.
    owner->FilterController13(true);
    Fixture f(owner);
    ASSERT_TRUE(owner->HasEventFilter());

    // The results of the posts are not checked. The test leaves open where a refusal happens and
    // looks only at what the element handled.
    owner->PushPendingEvent(MakeController(0, 13, 0));
    owner->PushPendingEvent(MakeController(0, 14, 0));
    f.Block(64, { MakeController(2, 13, 0), MakeController(3, 15, 0) });

    // The posted 14 at time 0 comes before the input 15 at time 3; both events numbered 13 are
    // gone, the posted one and the input one.
    EXPECT_EQ(Data1Of(owner->handled), (std::vector<std::int32_t> { 14, 15 }));
}

TEST(ProcessingElementEvents, SourcesThatReceiveEventsGetTheBlocksList)
{
    // The list must reach the sources whether or not the element has a chain, so both routes are
    // run with the same events.
    for (const bool withChain : { false, true })
    {
        SCOPED_TRACE(withChain ? "through the chain" : "fast path");
        Fixture f;
        auto listening = std::make_shared<CountingSource>();
        auto deaf = std::make_shared<CountingSource>();
        deaf->SetReceivesEvents(false);
        CountingSource& listener = *listening;
        CountingSource& other = *deaf;
        f.tone->AddControlSignalSource(std::move(listening));
        f.tone->AddControlSignalSource(std::move(deaf));
        // An empty slot is enough to leave the fast path, and it changes none of the events.
        if (withChain)
            f.tone->AddEventProcessor(nullptr);

        f.Block(64, { MakeController(1, 1, 0), MakeController(2, 2, 0) });
        EXPECT_EQ(listener.eventsSeen, 2);
        EXPECT_EQ(other.eventsSeen, 0);
    }
}

TEST(ProcessingElementEvents, ParameterEventsReachOnlyTheirElement)
{
    const ElementParameterIds& ids = ElementParameterIds::Get();
    // Serves only as a target address; it receives no event itself.
    ToneElement other("Other");

    struct Case
    {
        const char* what;
        RenderEvent event;
        float gain;
        bool bypass;
    };
    // WriteTo packs the finished change into the event, so the fields have to be set before it is
    // called.
    RenderEvent voiceAddressed {};
    ParameterChange toVoice;
    toVoice.parameterId = ToneElement::GainId();
    toVoice.voiceAddressed = true;
    toVoice.value = 0.2f;
    toVoice.WriteTo(voiceAddressed);
    RenderEvent bypassOn {};
    ParameterChange change;
    change.parameterId = ids.bypass;
    change.value = true;
    change.WriteTo(bypassOn);

    // A gain of 1.0 in the table means the event was ignored, as that is the element's starting
    // gain. A change without a target is applied just like one meant for this element.
    const Case cases[] = {
        { "no target", MakeFloatChange(0, ToneElement::GainId(), 0.3f), 0.3f, false },
        { "this element", MakeFloatChange(0, ToneElement::GainId(), 0.4f, nullptr), 0.4f, false },
        { "another element", MakeFloatChange(0, ToneElement::GainId(), 0.5f, &other), 1.0f, false },
        { "a voice", voiceAddressed, 1.0f, false },
        { "unknown parameter", MakeFloatChange(0, 0xFFFF0000u, 0.5f), 1.0f, false },
        { "bool parameter", bypassOn, 1.0f, true },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new element for every case, so no gain or bypass carries over to the next.
        ToneElement tone;
        // Goes straight to the handler, without preparation or an event pass, so the effect is
        // read from the template state.
        tone.HandleEvent(c.event);
        EXPECT_FLOAT_EQ(static_cast<ToneState&>(*tone.GetTemplateState()).gain, c.gain);
        EXPECT_EQ(tone.GetBoolParameter(ids.bypass), c.bypass);
    }
}

//==================================================================================================
// Bypass

TEST(ProcessingElementBypass, BypassedElementNeitherHandlesNorProcessesAndHoldsTheFinalValues)
{
    const std::uint32_t bypassId = ElementParameterIds::Get().bypass;
    // The twin gets the same blocks and the same gain change but stays active. Its log supplies
    // the value that the bypassed element must end on.
    Fixture bypassed;
    Fixture twin;
    // One block each beforehand, so both start the gain change from the same point.
    bypassed.Block(100);
    twin.Block(100);

    bypassed.tone->SetBoolParameter(bypassId, true);
    bypassed.tone->handled.clear();
    bypassed.tone->calls.clear();
    twin.tone->calls.clear();

    // A bypassed element refuses posted events outright and does not store them for later.
    EXPECT_FALSE(bypassed.tone->PushPendingEvent(MakeController(0, 1, 0)));

    // The change reaches the bypassed element directly (its own events are not handled).
    bypassed.tone->HandleEvent(MakeFloatChange(0, ToneElement::GainId(), 0.0f));
    bypassed.Block(100, { MakeController(0, 5, 0) });
    // The same change at the same frame, this time through the event pass.
    twin.Block(100, { MakeFloatChange(0, ToneElement::GainId(), 0.0f) });

    EXPECT_TRUE(bypassed.tone->handled.empty());
    EXPECT_TRUE(bypassed.tone->calls.empty());
    ASSERT_EQ(twin.tone->calls.size(), 4u);
    // Values of the last sub-block, (100 + 31) / 32 - 1 = 3.
    EXPECT_FLOAT_EQ(bypassed.tone->Shared().gain, twin.tone->calls[3].gain);
}

//==================================================================================================
// Posted-event ring

TEST(ProcessingElementRing, HoldsOneEventLessThanItsSlots)
{
    for (const std::size_t capacity : { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 10 }, std::size_t { 64 } })
    {
        SCOPED_TRACE(capacity);
        RingTone tone(capacity);
        // Capacities of 10 and 64 leave room for 9 and 63. With 0 the subtraction would wrap
        // around, hence the test; 0 and 1 both leave no room at all.
        const std::size_t room = capacity > 0 ? capacity - 1 : 0;

        std::size_t accepted = 0;
        // Offers more than can fit, numbered from 0. With 10 slots, 15 are offered, 0 to 8 are
        // taken and the other six are refused.
        for (std::size_t i = 0; i < capacity + 5; ++i)
            accepted += tone.PushPendingEvent(MakeController(0, static_cast<std::int32_t>(i), 0)) ? 1 : 0;
        EXPECT_EQ(accepted, room);

        // Draining makes room for the same number again.
        RenderContext context;
        // Preparation happens after the posting, so this also shows that waiting events survive
        // it.
        tone.Prepare(64, 48000.0f);
        // With no input events, whatever the element handles has come from the ring.
        EventBuffer none;
        tone.ProcessEvents(context, none, 64);
        EXPECT_EQ(tone.handled.size(), room);
        // Consecutive numbers from 0 show that the earliest posts were kept, in order, and the
        // late ones refused.
        for (std::size_t i = 0; i < tone.handled.size(); ++i)
            EXPECT_EQ(tone.handled[i].data1, static_cast<std::int32_t>(i));
        // After the drain a post succeeds again, except in a ring that never has room.
        EXPECT_EQ(tone.PushPendingEvent(MakeController(0, 0, 0)), room > 0);
    }
}

TEST(ProcessingElementRing, ManyProducersAndOneConsumerLoseNothingAccepted)
{
    // Four producers post numbered events while the consumer drains concurrently. Every accepted
    // event arrives exactly once, each producer's events in its own order; refused ones were
    // refused because the ring was full at that moment.
    constexpr int producers = 4;
    constexpr int perProducer = 5000;
    PendingEventRing ring;
    // Holds 63 events at a time against 20,000 offered, so producers can run into a full ring.
    ring.SetCapacity(64);

    // Counts the producers still at work; the consumer needs it to tell a ring that is empty for
    // the moment from one that is finished.
    std::atomic<int> running { producers };
    std::array<std::atomic<int>, producers> accepted {};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i)
            {
                // data1 names the producer and data2 numbers its events, which is all the consumer
                // needs for its checks.
                RenderEvent event = MakeController(0, p, i);
                // The first event is offered until it is taken, so that every producer gets some
                // through however the threads are scheduled; the others are offered once.
                bool pushed = ring.Push(event);
                while (! pushed && i == 0)
                {
                    std::this_thread::yield();
                    pushed = ring.Push(event);
                }
                if (pushed)
                    accepted[p].fetch_add(1, std::memory_order_relaxed);
                else
                    std::this_thread::yield();
            }
            // The release pairs with the consumer's acquire: once it reads 0, every push made
            // before is visible to it.
            running.fetch_sub(1, std::memory_order_release);
        });

    std::array<int, producers> received {};
    std::array<int, producers> last {};
    // Starts below the first number, so that event 0 counts as in order.
    last.fill(-1);
    bool ordered = true;
    RenderEvent event;
    // The counter is read before the ring is checked. The other way round, a producer could push
    // and finish between the two reads, and its last event would be left behind.
    while (running.load(std::memory_order_acquire) > 0 || ! ring.IsEmpty())
    {
        if (! ring.Pop(event))
            continue;
        // Strictly greater catches duplicates as well as swapped events, while the gaps left by
        // refused events remain allowed.
        ordered = ordered && event.data2 > last[event.data1];
        last[event.data1] = event.data2;
        ++received[event.data1];
    }
    // Joining first makes the relaxed counts final before they are compared below.
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_TRUE(ordered);
    for (int p = 0; p < producers; ++p)
    {
        EXPECT_EQ(received[p], accepted[p].load()) << "producer " << p;
        // Certain to hold, since each producer repeats its first event until it is taken.
        EXPECT_GT(received[p], 0);
    }
}

//==================================================================================================
// Outputs

TEST(ProcessingElementOutputs, OutputZeroHoldsTheOnlyUseCount)
{
    // Declared outside the inner scope so that the buses outlive the element and the count can be
    // read after its release.
    Bus first(ChannelSetType::Stereo, 64, nullptr);
    Bus second(ChannelSetType::Mono, 64, nullptr);
    Bus third(ChannelSetType::Quad, 64, nullptr);
    {
        ToneElement tone;
        std::vector<unsigned> signalled;
        tone.outputSet.Connect(&signalled, [&signalled](ProcessingElement*, unsigned index) { signalled.push_back(index); });

        tone.InitOutputBus(0, &first);
        EXPECT_EQ(first.GetUseCount(), 1u);

        // Setting output 3 extends the list to four entries and leaves 1 and 2 empty. The use
        // count stays 0, as only output 0 holds one.
        tone.InitOutputBus(3, &third);
        EXPECT_EQ(tone.GetNumOutputs(), 4u);
        EXPECT_FALSE(tone.HasOutput(1));
        EXPECT_FALSE(tone.HasOutput(2));
        EXPECT_TRUE(tone.HasOutput(3));
        EXPECT_EQ(third.GetUseCount(), 0u);

        // Replacing output 0 gives back the first bus's count before or while taking the second's;
        // afterwards exactly one of them is in use.
        tone.InitOutputBus(0, &second);
        EXPECT_EQ(first.GetUseCount(), 0u);
        EXPECT_EQ(second.GetUseCount(), 1u);
        // One signal for each call, carrying the index that was set; the gaps at 1 and 2 are not
        // announced.
        EXPECT_EQ(signalled, (std::vector<unsigned> { 0, 3, 0 }));
    }
    EXPECT_EQ(second.GetUseCount(), 0u) << "released when the element goes";
}

TEST(ProcessingElementOutputs, ChannelCountsAndLookupByName)
{
    struct Case
    {
        ChannelSetType layout;
        std::uint32_t channels;
    };
    const Case cases[] = { { ChannelSetType::Mono, 1 },  { ChannelSetType::Stereo, 2 },
                           { ChannelSetType::Surround102, 12 }, { ChannelSetType::LCRS, 4 },
                           { ChannelSetType::BFormat, 4 } };

    std::vector<std::unique_ptr<Bus>> buses; // outlive the element, which releases output 0
    ToneElement tone;
    for (std::uint32_t i = 0; i < std::size(cases); ++i)
    {
        buses.push_back(std::make_unique<Bus>(cases[i].layout, 64, nullptr));
        buses.back()->SetName(String("Bus %1").Arg(static_cast<int>(i)));
        tone.InitOutputBus(i, buses.back().get());
    }

    for (std::uint32_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(tone.GetOutputFormat(i), cases[i].layout);
        EXPECT_EQ(tone.GetOutputChannelCount(i), cases[i].channels);
    }
    // An index past the end is answered with zero channels and the empty layout.
    EXPECT_EQ(tone.GetOutputChannelCount(99), 0u);
    EXPECT_EQ(tone.GetOutputFormat(99), ChannelSetType::Empty);

    EXPECT_EQ(tone.FindOutputByName("Bus 2"), buses[2].get());
    tone.RemoveOutputByName("Bus 2");
    EXPECT_EQ(tone.FindOutputByName("Bus 2"), nullptr);
    // Without bus 2 the list is 0, 1, 3, 4, so index 2 now finds bus 3.
    EXPECT_EQ(tone.GetOutput(2), buses[3].get()) << "the rest moves down";

    tone.RemoveOutput(buses[0].get());
    EXPECT_EQ(tone.GetOutput(0), buses[1].get());
    tone.RemoveOutput(buses[0].get()); // not listed any more: nothing happens
    // Five outputs less the two removed; the repeated removal takes nothing more.
    EXPECT_EQ(tone.GetNumOutputs(), 3u);
}

//==================================================================================================
// Meters

float PeakOfLast(const std::vector<float>& samples, std::size_t count)
{
    float peak = 0.0f;
    // count must not exceed the number of samples, or the unsigned subtraction wraps around. Equal
    // values, as used here, cover the whole vector.
    for (std::size_t i = samples.size() - count; i < samples.size(); ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

TEST(ProcessingElementMeters, TapsSeeTheBusBeforeAndAfterProcessing)
{
    // 48 kHz: the meters look at the last 2,400 frames; render exactly that much in one block.
    constexpr std::uint32_t frames = 2400;
    auto tone = std::make_shared<ToneElement>();
    // The two levels differ in size and sign, so swapped channels or a peak taken without its
    // absolute value would show.
    std::vector<float> left(frames, 0.25f);
    std::vector<float> right(frames, -0.125f);
    std::array<float*, 2> table { left.data(), right.data() };
    Bus bus(ChannelSetType::Stereo, frames, nullptr);
    bus.SetBuffers(table.data()); // the host's channels, holding a signal
    tone->InitOutputBus(0, &bus);

    // Asked before preparation: the slots are there, the rate comes with Prepare.
    const auto before = tone->GetMonitoringHelper();
    const auto after = tone->GetOutputMonitoringHelper();
    EXPECT_EQ(before->GetTap(), MonitoringTap::BeforeProcessing);
    EXPECT_EQ(after->GetTap(), MonitoringTap::AfterProcessing);
    EXPECT_EQ(after->GetNumBuses(), 1u);
    tone->Prepare(frames, 48000.0f);
    // A bus is acquired on both meters before rendering, so that they have something to record
    // into.
    before->AcquireBus(0);
    after->AcquireBus(0);
    EXPECT_EQ(tone->GetOutputMonitoringHelper(), after) << "the same meter while a reader holds it";

    RenderContext context;
    tone->Render(context, frames);

    float peaks[2] {};
    before->GetPeak(0, peaks);
    EXPECT_FLOAT_EQ(peaks[0], 0.25f);
    EXPECT_FLOAT_EQ(peaks[1], 0.125f);
    after->GetPeak(0, peaks);
    // Rendering works in place, so left and right now hold the output. The input survives only in
    // the meter that taps before processing, which is why its peaks are compared with constants.
    EXPECT_FLOAT_EQ(peaks[0], PeakOfLast(left, frames));
    EXPECT_FLOAT_EQ(peaks[1], PeakOfLast(right, frames));
}

TEST(ProcessingElementMeters, MeterLivesOnlyWhileHeldAndMayOutliveItsElement)
{
    auto tone = std::make_shared<ToneElement>();
    Bus bus(ChannelSetType::Stereo, 64, nullptr);
    tone->InitOutputBus(0, &bus);
    tone->Prepare(64, 44100.0f);

    // The returned pointer is a temporary that dies at the end of this statement, so the weak
    // pointer has expired unless the element itself holds the meter.
    std::weak_ptr<MonitoringHelper> watched = tone->GetOutputMonitoringHelper();
    EXPECT_TRUE(watched.expired()) << "the element keeps no meter alive";

    std::shared_ptr<MonitoringHelper> meter = tone->GetOutputMonitoringHelper();
    // Destroys the element while the test still holds its meter.
    tone.reset();
    meter->AcquireBus(0); // builds a ring and asks for the layout: the element is gone
    EXPECT_EQ(meter->GetNumChannels(0), 0u);
}

TEST(ProcessingElementMeters, TheAudioThreadNeverDropsAMetersLastReference)
{
    constexpr std::uint32_t frames = 64;
    auto tone = std::make_shared<ToneElement>();
    std::vector<float> left(frames, 0.0f);
    std::vector<float> right(frames, 0.0f);
    std::array<float*, 2> table { left.data(), right.data() };
    Bus bus(ChannelSetType::Stereo, frames, nullptr);
    bus.SetBuffers(table.data());
    tone->InitOutputBus(0, &bus);
    tone->Prepare(frames, 48000.0f);

    std::shared_ptr<MonitoringHelper> meter = tone->GetOutputMonitoringHelper();
    meter->AcquireBus(0);
    // Watches the meter without keeping it alive.
    const std::weak_ptr<MonitoringHelper> watched = meter;

    RenderContext context;
    // Each block runs on a thread of its own, and the join ends it before the test goes on, so
    // rendering never overlaps with the reader's steps.
    const auto renderOnAudioThread = [&] { std::thread([&] { tone->Render(context, frames); }).join(); };
    renderOnAudioThread();

    // The reader lets go between two blocks: the audio thread's reference would be the last.
    meter->ReleaseBus(0);
    // The test's own reference is gone from here on; the next block has to cope with that.
    meter.reset();
    renderOnAudioThread();
    EXPECT_FALSE(watched.expired()) << "the last reference was handed to the message thread, not dropped";

    tone.reset(); // the message thread lets go of what it was handed
    EXPECT_TRUE(watched.expired());
}

//==================================================================================================
// Event processors and modulation sources

TEST(ProcessingElementChildren, NamesPreparesAndAnnouncesProcessorsAndSources)
{
    ToneElement tone;
    // Prepared before anything is added, so the children below must be prepared as they are added.
    tone.Prepare(64, 48000.0f);

    // Collects all four signals in one list, "+" for added and "-" for removed, so their order can
    // be compared as a whole. Its address also serves as the listener's key.
    std::vector<std::string> log;
    tone.eventProcessorAdded.Connect(&log, [&log](ProcessingElement*, EventProcessor* p) {
        log.push_back("+" + std::string(p->GetName().CStr()));
    });
    tone.eventProcessorRemoved.Connect(&log, [&log](ProcessingElement*, EventProcessor* p) {
        log.push_back("-" + std::string(p->GetName().CStr()));
    });
    tone.sourceAdded.Connect(&log, [&log](ProcessingElement*, ControlSignalSource* s) {
        log.push_back("+" + std::string(s->GetName().CStr()));
    });
    tone.sourceRemoved.Connect(&log, [&log](ProcessingElement*, ControlSignalSource* s) {
        log.push_back("-" + std::string(s->GetName().CStr()));
    });

    tone.AddEventProcessor(std::make_shared<AppendingProcessor>());
    tone.AddEventProcessor(nullptr);
    tone.AddEventProcessor(std::make_shared<AppendingProcessor>());
    tone.AddEventProcessor(std::make_shared<AppendingProcessor>("Named"));
    // The empty entry takes slot 1 but no number: the unnamed processors in slots 0 and 2 become
    // EventProcessor0 and EventProcessor1.
    ASSERT_EQ(tone.GetEventProcessors().size(), 4u);
    EXPECT_EQ(tone.GetEventProcessors()[1], nullptr);
    EXPECT_TRUE(tone.GetEventProcessors()[0]->IsPrepared());
    EXPECT_EQ(tone.GetEventProcessors()[0]->GetParent(), &tone);

    auto implicit = std::make_shared<CountingSource>("@Implicit");
    implicit->SetImplicit(true);
    tone.AddControlSignalSource(std::make_shared<CountingSource>());
    tone.AddControlSignalSource(std::move(implicit));
    tone.AddControlSignalSource(std::make_shared<CountingSource>());
    // Source names count from 1, and the implicit source, which has its own name, uses up no
    // number.
    EXPECT_EQ(tone.GetControlSignalSources()[2]->GetDisplayName(), "CountingTest 2");
    EXPECT_TRUE(tone.GetControlSignalSources()[2]->IsPrepared());

    // Clearing spares the implicit source, so one entry remains.
    tone.ClearControlSignalSources();
    ASSERT_EQ(tone.GetControlSignalSources().size(), 1u);
    EXPECT_EQ(tone.GetControlSignalSources()[0]->GetName(), "@Implicit");

    tone.RemoveAllEventProcessors();
    EXPECT_TRUE(tone.GetEventProcessors().empty());
    // Removal must also take the processor out of the element's children, not just out of the
    // chain.
    EXPECT_EQ(tone.FindChild("EventProcessor0"), nullptr);

    // The names are already given when the signals fire. The empty slot is announced neither on
    // adding nor on removal, and the implicit source has no "-" entry.
    EXPECT_EQ(log, (std::vector<std::string> { "+EventProcessor0", "+EventProcessor1", "+Named", "+CountingTest 1",
                                               "+@Implicit", "+CountingTest 2", "-CountingTest 1", "-CountingTest 2",
                                               "-EventProcessor0", "-EventProcessor1", "-Named" }));
}

TEST(ProcessingElementChildren, RenderRunsSharedSourcesOnly)
{
    Fixture f;
    auto sharedOwner = std::make_shared<CountingSource>("Shared", false);
    auto perVoiceOwner = std::make_shared<CountingSource>("PerVoice", true);
    CountingSource& shared = *sharedOwner;
    CountingSource& perVoice = *perVoiceOwner;
    f.tone->AddControlSignalSource(std::move(sharedOwner));
    f.tone->AddControlSignalSource(std::move(perVoiceOwner));

    // Two blocks of different length, so the shared source must report two renders and 100 + 28 =
    // 128 frames.
    f.Block(100);
    f.Block(28);
    EXPECT_EQ(shared.renders, 2);
    EXPECT_EQ(shared.framesRendered, 128u);
    EXPECT_EQ(perVoice.renders, 0);
}

//==================================================================================================
// XML sections

TEST(ProcessingElementXml, EmptySlotsSurviveAndUnsavedProcessorsAreLeftOut)
{
    ToneElement tone;
    tone.AddEventProcessor(nullptr);
    auto unsaved = std::make_shared<AppendingProcessor>();
    // This processor occupies a slot in memory but must leave no trace in the file.
    unsaved->SetSaved(false);
    tone.AddEventProcessor(std::move(unsaved));
    auto implicit = std::make_shared<CountingSource>("@Implicit");
    implicit->SetImplicit(true);
    tone.AddControlSignalSource(std::move(implicit));

    tinyxml2::XMLDocument document;
    ElementSaveContext saving;
    tone.SaveToXml(document, saving);
    const tinyxml2::XMLElement* xml = document.FirstChildElement("ToneTest");
    ASSERT_NE(xml, nullptr);

    const tinyxml2::XMLElement* sources = xml->FirstChildElement("ControlSignalSources");
    ASSERT_NE(sources, nullptr) << "kept even with only implicit sources";
    EXPECT_TRUE(sources->NoChildren());

    const tinyxml2::XMLElement* chain = xml->FirstChildElement("EventProcessors");
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->FirstChildElement("EmptyEventProcessor"), nullptr);
    // The placeholder for the empty slot is the only entry, so the unsaved processor was not
    // written as an empty slot either.
    EXPECT_EQ(chain->FirstChildElement()->NextSiblingElement(), nullptr);

    ToneElement loaded("Loaded");
    ElementLoadContext loading;
    ASSERT_TRUE(loaded.LoadFromXml(*xml, loading, ElementLoadContext::currentLayout));
    // Two slots were in the chain, but only one was written, so only one comes back.
    ASSERT_EQ(loaded.GetEventProcessors().size(), 1u);
    EXPECT_EQ(loaded.GetEventProcessors()[0], nullptr);

    // A chain of unsaved processors only writes no section at all.
    ToneElement quiet;
    auto hidden = std::make_shared<AppendingProcessor>();
    hidden->SetSaved(false);
    quiet.AddEventProcessor(std::move(hidden));
    tinyxml2::XMLDocument second;
    quiet.SaveToXml(second, saving);
    EXPECT_EQ(second.FirstChildElement()->FirstChildElement("EventProcessors"), nullptr);
}

} // namespace
} // namespace qel::test
