// Every event processor type of this library: created by name, played with notes and controllers
// over odd block sizes, saved and loaded again.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "EventProcessorDriver.h"
#include "EventXmlSupport.h"
#include "engine/events/EventElementTypes.h"
#include "engine/parameters/ElementFactory.h"

namespace qel
{
namespace
{

// Puts each type through the same round: create, play, save, load into a second element, save
// again. A failed ASSERT leaves the whole test, so the types after it in the list are not tried;
// the trace names the one that failed.
TEST(EventElementTypes, EveryTypeCreatesPlaysAndReloads)
{
    // Must come first, as the factory can only create types that have been registered.
    RegisterBuiltInElementTypes({&RegisterEventElementTypes});
    const ElementFactory& factory = ElementFactory::Instance();

    for (const char* name : {"Arpeggiator", "MicroTuner", "Dimension", "MidiPlayer"})
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(factory.CanCreate(name));
        const std::shared_ptr<Element> element = factory.Create(name);
        // Gives null if the element is not an event processor. The pointer does not own anything;
        // element keeps the object alive for the driver.
        auto* processor = dynamic_cast<EventProcessor*>(element.get());
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(element->GetTypeName(), String(name));

        test::EventProcessorDriver driver(*processor, 44100.0f);
        std::vector<RenderEvent> input;
        // Each fifth event is a pedal controller. The keys 40 + (i * 7) % 50 are all different for
        // i below 50, so the velocity-0 notes release keys that were never pressed, and pressed
        // keys stay down. The last event, at 39 * 997 = 38883, lies within the run.
        for (int i = 0; i < 40; ++i)
            input.push_back(i % 5 == 4 ? test::Controller(static_cast<std::uint64_t>(i * 997), 64, (i * 31) % 128)
                                       : test::Note(static_cast<std::uint64_t>(i * 997), 40 + (i * 7) % 50, i % 3 == 0 ? 0 : 90));
        const auto out = driver.Run(input, 44100, {1, 31, 33, 512, 7});
        std::uint64_t previous = 0;
        for (const RenderEvent& e : out)
        {
            EXPECT_GE(e.time, previous); // the output stays in time order
            previous = e.time;
            EXPECT_TRUE(std::isfinite(e.tune) && std::isfinite(e.vol));
        }

        // Saved after playing, so state left over from the run must not keep the XML from loading
        // into a fresh element and saving as identical text.
        const std::string xml = test::SaveElement(*element);
        const std::shared_ptr<Element> again = factory.Create(name);
        ASSERT_TRUE(test::LoadElement(*again, xml)) << xml.substr(0, 200);
        EXPECT_EQ(test::SaveElement(*again), xml);
    }
}

} // namespace
} // namespace qel
