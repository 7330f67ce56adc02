#pragma once

#include <memory>
#include <vector>

namespace qel
{

class Keygroup;
class Layer;
class Program;
class SamplePlayer;
class SampleRef;

/** The sound a utility unit builds inside itself: one layer "Layer" (voice limit 1, never saved)
    holding one keygroup per key from key 60 up, each with a DAHDSR "Amp. Env" on its Gain
    ("AmpEnvMod") and a SamplePlayer at its recorded pitch (NoteTracking 0) playing the whole
    sample once (a one-shot loop). Pointers are owned by the program's element tree. */
struct InternalSound
{
    Layer* layer = nullptr;
    std::vector<Keygroup*> keygroups;
    std::vector<SamplePlayer*> players;

    /** Builds the sound into the program: keygroup i covers key 60 + i; samples[i], when given
        and not null, is installed in player i with Start 0 and Stop at its last frame. The
        program's streaming is switched off. Message or loading thread, may allocate. */
    static InternalSound Build(Program& program, int numKeygroups,
                               const std::vector<std::shared_ptr<SampleRef>>& samples = {});

    /** Options of an internal player: a present one-shot loop (type 2, 0 .. 0), Start 0 and Stop
        at frames (0: the sample's end). */
    static void ApplyOneShotOptions(SamplePlayer& player, int frames);
};

} // namespace qel
