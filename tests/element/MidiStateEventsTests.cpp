#include "engine/element/MidiStateEvents.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEventMidi.h"
#include "foundation/MidiState.h"

#include <gtest/gtest.h>


TEST(MidiStateEvents, EventTimesAreAbsoluteAndAVoiceReleaseIsANoteOff)
{
    qel::RenderContext context;
    context.BeginBlock(512); // the second block starts at sample 512

    qel::MidiState state(true);

    const auto noteOn = qel::MakeEventFromMidi(10, 0x90, 0, 0, 60, 100);
    qel::ProcessMidiStateEvent(state, context, noteOn);
    ASSERT_EQ(state.GetNote(60).count, 1);
    EXPECT_EQ(state.GetNote(60).onTime, 522);

    // A script's fade that releases note 60 ends the note like a note-off would.
    qel::RenderEvent fade;
    fade.type = qel::EventType::VoiceGain;
    qel::VoiceGainCommand command;
    command.release = true;
    command.note = 60;
    command.velocity = 40;
    command.WriteTo(fade);
    qel::ProcessMidiStateEvent(state, context, fade);
    EXPECT_EQ(state.GetNote(60).count, 0);
    EXPECT_EQ(state.GetNote(60).releaseVelocity, 40);
    EXPECT_EQ(state.GetNote(60).offTime, 512);

    // Without a note the fade touches no note.
    qel::ProcessMidiStateEvent(state, context, noteOn);
    command.note.reset();
    command.WriteTo(fade);
    qel::ProcessMidiStateEvent(state, context, fade);
    EXPECT_EQ(state.GetNote(60).count, 1);
}
