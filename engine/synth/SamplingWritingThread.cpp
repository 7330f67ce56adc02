#include "engine/synth/SamplingWritingThread.h"

#include "engine/synth/SamplingUnit.h"

namespace qel
{

namespace sampling_writing_thread
{
// Sleep between passes: short while jobs wait for audio, longer while there is nothing to do.
constexpr int idleWaitMilliseconds = 20;
constexpr int busyWaitMilliseconds = 5;
} // namespace sampling_writing_thread

SamplingWritingThread::SamplingWritingThread(SamplingUnit& owner) : juce::Thread("SamplingJobWritingThread"), unit(owner)
{
}

SamplingWritingThread::~SamplingWritingThread()
{
    stopThread(-1);
}

void SamplingWritingThread::run()
{
    while (! threadShouldExit())
    {
        unit.RunPass();
        wait(unit.GetJobCount() == 0 ? sampling_writing_thread::idleWaitMilliseconds
                                     : sampling_writing_thread::busyWaitMilliseconds);
    }
}

} // namespace qel
