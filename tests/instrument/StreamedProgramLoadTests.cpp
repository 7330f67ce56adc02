// Loading a streamed program: each sample is opened in streamed mode once, not opened in the
// program's mode and then reopened when its layer joins the program.

#include "InstrumentTestSupport.h"

#include "engine/oscillators/sample/SamplePlayer.h"
#include "vfs/VolumeHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace qel::test
{
namespace
{

/** Counts the sample readers the volumes make while it lives. */
class CountedSampleReaders
{
public:
    CountedSampleReaders() : original(VolumeHooks::GetSampleReaderFactory())
    {
        VolumeHooks::SetSampleReaderFactory([this](const String& name, std::unique_ptr<InputStream> stream) {
            ++count;
            return original(name, std::move(stream));
        });
    }
    ~CountedSampleReaders() { VolumeHooks::SetSampleReaderFactory(original); }

    CountedSampleReaders(const CountedSampleReaders&) = delete;
    CountedSampleReaders& operator=(const CountedSampleReaders&) = delete;

    std::atomic<int> count { 0 };

private:
    const VolumeHooks::SampleReaderFactory original;
};

TEST(StreamedProgramLoad, EachSampleOpensOnceForItsCheckAndOnceToStream)
{
    SampleFolder folder;
    ProgramSpec spec;
    spec.streaming = true;
    constexpr int zones = 4;
    for (int k = 0; k < zones; ++k)
    {
        SineSample sine;
        sine.frequency = 200.0 + 50.0 * k;
        sine.frames = 48000;
        Zone zone;
        zone.samplePath = folder.WriteSine(("zone" + std::to_string(k) + ".wav").c_str(), sine);
        zone.lowKey = zone.highKey = 60 + k;
        spec.zones.push_back(zone);
    }

    InstrumentHost host(48000.0f, 256, true);
    const std::string xml = MakeStateXml(spec);
    const CountedSampleReaders readers;
    ASSERT_EQ(host.Load(xml), DefaultPluginBase::StateLoadResult::Loaded);
    ASSERT_EQ(host.GetPlayers().size(), static_cast<std::size_t>(zones));
    for (const SamplePlayer* player : host.GetPlayers())
        EXPECT_TRUE(player->IsStreaming());
    // Whether the file can be streamed, then the streamed sample's own reader: no second round
    // when the layer is added to the streaming program.
    EXPECT_EQ(readers.count.load(), 2 * zones);
}

} // namespace
} // namespace qel::test
