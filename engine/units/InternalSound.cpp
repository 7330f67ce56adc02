/*
 * Builds a fixed one-layer instrument inside a given program and hands back raw pointers to its
 * layer, keygroups and players. Build goes up the keys from 60, giving each a keygroup, an
 * envelope routed to its gain and a player set up by ApplyOneShotOptions. The shared pointers are
 * moved into the program's tree, so the returned pointers hold only as long as the program keeps
 * those elements.
 */
#include "engine/units/InternalSound.h"

#include "engine/element/ConnectionRequest.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/sample/PlaybackOptions.h"
#include "engine/sample/SampleRef.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"

namespace qel
{

void InternalSound::ApplyOneShotOptions(SamplePlayer& player, int frames)
{
    PlaybackOptions options;
    options.start = 0;
    options.stop = frames;
    options.loopEnabled = true;
    options.loop.SetType(2);
    options.loop.SetStart(0);
    options.loop.SetEnd(0);
    player.ApplyPlaybackOptions(options);
}

InternalSound InternalSound::Build(Program& program, int numKeygroups,
                                   const std::vector<std::shared_ptr<SampleRef>>& samples)
{
    InternalSound sound;
    program.SetStreaming(false);

    auto layer = std::make_shared<Layer>(String("Layer"));
    layer->SetSaved(false); // rebuilt by the unit, never written to a document
    sound.layer = layer.get();
    program.AddLayer(std::move(layer));
    sound.layer->SetVoiceLimit(1); // after AddLayer, which hands down the program's polyphony

    for (int i = 0; i < numKeygroups; ++i)
    {
        auto keygroup = std::make_shared<Keygroup>(String());
        Keygroup& added = *keygroup;
        // Low and high key are equal, so i = 1 covers key 61 alone and no two keygroups answer the
        // same note.
        added.SetLowKey(60 + i);
        added.SetHighKey(60 + i);
        sound.layer->AddKeygroup(std::move(keygroup));

        // The route below finds this source by its name, so the two strings must change together.
        added.AddControlSignalSource(DAHDSR::CreateWithLegacyDefaults("Amp. Env"));
        ConnectionRequest route;
        route.name = "AmpEnvMod";
        route.parameterId = BasicSynthElement::GetParameterIds().gain;
        route.sourcePath = "Amp. Env";
        route.ratio = 1.0f;
        added.AddParameterConnection(route, false);

        auto player = std::make_shared<SamplePlayer>();
        SamplePlayer& installed = *player;
        installed.SetNoteTracking(0.0f);
        const std::size_t index = static_cast<std::size_t>(i);
        int frames = 0;
        // A list shorter than numKeygroups or a null entry leaves the player without a sample and
        // frames at 0.
        if (index < samples.size() && samples[index] != nullptr)
        {
            installed.SetSample(samples[index]);
            frames = static_cast<int>(samples[index]->GetProperties().GetFrameCount());
        }
        // Follows the sample's installation because Stop comes from its frame count.
        ApplyOneShotOptions(installed, frames);
        added.SetOscillator(std::move(player));
        sound.keygroups.push_back(&added);
        sound.players.push_back(&installed);
    }
    return sound;
}

} // namespace qel
