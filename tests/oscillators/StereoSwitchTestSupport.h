#pragma once

// The Stereo switch of the oscillators that have one, written off the message thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "plugin/bus/ChannelSetType.h"

namespace qel::test
{

/** The render holds the layer's lock; a Stereo write from that side (automation, a script) stores
    the flag and leaves stopping the voices and rebuilding the bus to the message thread. Writes
    Stereo on from a second thread while this one holds the lock (waiting at most 10 s), then
    expects the write to have returned meanwhile, the flag on and the output stereo. */
template <typename OscillatorType>
void ExpectStereoWriteNeverWaitsForTheRenderLock(float sampleRate)
{
    auto program = std::make_shared<Program>();
    auto layer = std::make_shared<Layer>("Layer");
    program->AddLayer(layer);
    auto keygroup = std::make_shared<Keygroup>();
    layer->AddKeygroup(keygroup);
    auto osc = std::make_shared<OscillatorType>();
    keygroup->AddOscillator(osc);
    osc->Prepare(32, sampleRate);
    ASSERT_TRUE(osc->IsPrepared());
    ASSERT_EQ(&osc->GetLock(), &layer->GetLock());

    std::atomic<bool> done { false };
    osc->GetLock().lock();
    std::thread writer([&] {
        osc->SetStereo(true);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (! done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const bool returnedWhileLocked = done.load();
    osc->GetLock().unlock();
    writer.join();
    EXPECT_TRUE(returnedWhileLocked);
    EXPECT_TRUE(osc->GetStereo());
    EXPECT_EQ(osc->GetOutputLayout(), ChannelSetType::Stereo);
}

} // namespace qel::test
