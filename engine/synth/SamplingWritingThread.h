#pragma once

#include <juce_core/juce_core.h>

namespace qel
{

class SamplingUnit;

/** The consumer side of a sampling unit: takes its commands, drains its rings into the jobs and
    sleeps on its wake-up event between passes (at most 5 ms while jobs exist, 20 ms otherwise;
    a command wakes it at once). Started by the unit; stopped and joined by the unit's destructor.
*/
class SamplingWritingThread : public juce::Thread
{
public:
    explicit SamplingWritingThread(SamplingUnit& owner);
    ~SamplingWritingThread() override;

    void run() override;

private:
    SamplingUnit& unit;
};

} // namespace qel
