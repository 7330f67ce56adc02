/*
 * Round-trips sequencer elements through XML: one instance from the factory is saved, a second
 * from the same factory loads the result, and a MIDI channel set on the first must turn up on the
 * second.
 */
#include "engine/sequencers/SequencerElementTypes.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sequencers/SequencerBase.h"

namespace
{

// Every sequencer type is made by its type name, saves, and loads back into a new one.
TEST(SequencerElementTypes, EveryTypeIsCreatedByNameAndReloads)
{
    qel::RegisterBuiltInElementTypes({&qel::RegisterSequencerElementTypes});
    const qel::ElementFactory& factory = qel::ElementFactory::Instance();
    for (const char* name : {"SequencerTrack", "StepSequencer", "SequenceableManager"})
    {
        SCOPED_TRACE(name);
        const std::shared_ptr<qel::Element> element = factory.Create(name);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->GetTypeName(), qel::String(name));
        // Null for a type not derived from SequencerBase; the channel steps are then skipped,
        // leaving the name and load checks.
        auto* sequencer = dynamic_cast<qel::SequencerBase*>(element.get());
        if (sequencer != nullptr)
            sequencer->SetMidiChannel(3);
        tinyxml2::XMLDocument document;
        qel::ElementSaveContext saveContext;
        element->SaveToXml(document, saveContext);
        // Ends the test on an empty document, because the root is dereferenced from here on.
        ASSERT_NE(document.RootElement(), nullptr);
        EXPECT_STREQ(document.RootElement()->Name(), name);

        const std::shared_ptr<qel::Element> loaded = factory.Create(name);
        qel::ElementLoadContext loadContext;
        EXPECT_TRUE(loaded->LoadFromXml(*document.RootElement(), loadContext, qel::ElementLoadContext::currentLayout));
        if (sequencer != nullptr)
        {
            // A reference cast throws std::bad_cast on a wrong class, so a mismatch fails the test
            // instead of yielding null.
            EXPECT_EQ(dynamic_cast<qel::SequencerBase&>(*loaded).GetMidiChannel(), 3);
        }
    }
}

} // namespace
