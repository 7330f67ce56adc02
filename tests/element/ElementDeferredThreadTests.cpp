#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "TestElements.h"

namespace qel::test
{
namespace
{

// A writer thread sets parameters deferred while a block loop takes them at each block start, as
// host automation and the audio thread do. The block loop must see only values that were written,
// in the order written, never a torn String, and the last value at the first block start after
// the writer has finished.
TEST(ElementDeferredThreads, BlockStartSeesWholeValuesInOrderAndTheLastOne)
{
    constexpr int numWrites = 20000;
    const ParameterElementIds& ids = ParameterElementIds::Get();
    ParameterElement e;
    e.SetFloatParameter(ids.gain, 0.0f);
    e.SetStringParameter(ids.label, "label-0");

    std::atomic<bool> writerDone { false };
    std::atomic<int> failures { 0 };
    int blocks = 0;
    int distinctGains = 0;

    std::thread blockLoop([&] {
        float lastGain = 0.0f;
        int lastLabel = 0;
        for (bool finished = false; ! finished;)
        {
            finished = writerDone.load(std::memory_order_acquire);
            e.ApplyPendingParameters(*e.GetTemplateState());
            ++blocks;

            const float gain = e.Template().gain;
            const std::string label = e.Template().label.ToStdString();
            const int labelNumber = std::stoi(label.substr(6));
            const bool labelWhole = label.rfind("label-", 0) == 0 && label == "label-" + std::to_string(labelNumber);
            if (gain < lastGain || gain != static_cast<float>(static_cast<int>(gain)) || ! labelWhole
                || labelNumber < lastLabel)
                failures.fetch_add(1);
            if (gain != lastGain)
                ++distinctGains;
            lastGain = gain;
            lastLabel = labelNumber;

            if (finished)
            {
                if (gain != static_cast<float>(numWrites) || labelNumber != numWrites)
                    failures.fetch_add(1);
            }
        }
    });

    std::thread writer([&] {
        for (int k = 1; k <= numWrites; ++k)
        {
            e.SetFloatParameterDeferred(ids.gain, static_cast<float>(k), true);
            e.SetStringParameterDeferred(ids.label, String("label-" + std::to_string(k)), true);
        }
        writerDone.store(true, std::memory_order_release);
    });

    writer.join();
    blockLoop.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(blocks, 0);
    EXPECT_GT(distinctGains, 0);
    EXPECT_EQ(e.Template().gain, static_cast<float>(numWrites));
    EXPECT_EQ(e.Shared().gain, 0.0f); // deferred values reach the template state only
}

} // namespace
} // namespace qel::test
