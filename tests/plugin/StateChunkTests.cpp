/*
 * Checks the saved plugin state at two levels. The first tests write and read the binary chunk
 * directly: four magic bytes, a version, the text length and a zlib stream, with a status for each
 * kind of damage. The fixture tests then save and load through a plugin with a real engine, where
 * a good state replaces the engine, connects it to the plugin's buses and emits StateLoadedSignal.
 * A refused state must leave the engine, its buses and its parameters as they were. The last test
 * checks that a load cannot finish while another thread holds the plugin lock.
 */
#include "PluginTestSupport.h"

#include "plugin/framework/PluginStateChunk.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace
{

using namespace qel;
using qel::test::RecorderElement;
using qel::test::TestHost;
using qel::test::TestPlugin;
using LoadResult = DefaultPluginBase::StateLoadResult;

const std::string sampleText = "<QEL4>\n    <Engine Name=\"\"/>\n</QEL4>\n";

// Takes the chunk by value, so the caller's copy stays intact. Only the length field at offset 8
// is overwritten and the stream behind it is unchanged, which makes the two disagree. The length
// is signed so that -1 can be stored as well.
std::vector<char> WithLength(std::vector<char> chunk, std::int32_t length)
{
    std::memcpy(chunk.data() + 8, &length, 4); // the test machine is little-endian like the format
    return chunk;
}

TEST(StateChunk, HeaderAndStreamLayout)
{
    const std::vector<char> chunk = WriteStateChunk(sampleText);
    ASSERT_GT(chunk.size(), 14u);
    EXPECT_EQ(std::string(chunk.data(), 4), "QEL4");
    const unsigned char version[] { 1, 0, 0, 0 };
    EXPECT_EQ(std::memcmp(chunk.data() + 4, version, 4), 0);
    const auto length = static_cast<std::uint32_t>(sampleText.size());
    // Two low bytes are enough for a text shorter than 65,536 bytes. The sample has 37, so the
    // field reads 37, 0, 0, 0.
    const unsigned char lengthBytes[] { static_cast<unsigned char>(length & 0xFF),
                                        static_cast<unsigned char>(length >> 8), 0, 0 };
    EXPECT_EQ(std::memcmp(chunk.data() + 8, lengthBytes, 4), 0);
    EXPECT_EQ(static_cast<unsigned char>(chunk[12]), 0x78); // zlib header: deflate, 32 KiB window
    EXPECT_EQ(static_cast<unsigned char>(chunk[13]), 0x9C); // default level

    // Inflates with zlib itself instead of ReadStateChunk, so a mistake shared by the writer and
    // the reader cannot hide. The stream starts at offset 12, right after the header.
    std::string inflated(sampleText.size(), '\0');
    uLongf size = inflated.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                         reinterpret_cast<const Bytef*>(chunk.data() + 12), chunk.size() - 12),
              Z_OK);
    EXPECT_EQ(inflated, sampleText);
}

TEST(StateChunk, ReadsBackWhatWasWritten)
{
    // The empty text gives a valid chunk of length 0. The 300,000 equal characters shrink to a
    // tiny fraction of their size, so a plausibility check on the length must still accept such a
    // ratio.
    for (const std::string& text : { sampleText, std::string(), std::string(300000, 'x') })
    {
        std::string read;
        EXPECT_EQ(ReadStateChunk(WriteStateChunk(text), read), StateChunkStatus::Compressed);
        EXPECT_EQ(read, text);
    }
}

TEST(StateChunk, OtherBlobsAreTakenAsPlainText)
{
    std::string read;
    const std::string xml = "<QEL4><Engine/></QEL4>";
    EXPECT_EQ(ReadStateChunk(std::span<const char>(xml.data(), xml.size()), read), StateChunkStatus::PlainText);
    EXPECT_EQ(read, xml);
    // Two bytes are too short to hold the magic, so they count as text and not as a truncated
    // chunk.
    EXPECT_EQ(ReadStateChunk(std::span<const char>(xml.data(), 2), read), StateChunkStatus::PlainText);
}

TEST(StateChunk, DamagedChunksAreRefused)
{
    const std::vector<char> good = WriteStateChunk(sampleText);
    const auto length = static_cast<std::int32_t>(sampleText.size());

    std::vector<char> flipped = good;
    // The stream begins at offset 12, so size / 2 + 6 is its midpoint: in a chunk of 60 bytes,
    // index 36 lies halfway between 12 and 60. The header stays valid and the damage can only show
    // while inflating.
    flipped[flipped.size() / 2 + 6] ^= 0x5A;
    std::vector<char> badChecksum = good;
    // A zlib stream ends with a four-byte checksum of the text. Changing its last byte leaves the
    // compressed data intact, so only the comparison of checksums can fail.
    badChecksum.back() ^= 0x01;
    std::vector<char> trailing = good;
    trailing.push_back('!');
    std::vector<char> version2 = good;
    version2[4] = 2;
    std::vector<char> badHeader = good;
    // The low four bits of this byte name the compression method, and zlib accepts only 8. Here
    // they are 2.
    badHeader[12] = 0x12;

    struct Case
    {
        const char* what;
        std::vector<char> blob;
        StateChunkStatus status;
    };
    // Seven bytes still contain the whole magic, so the blob counts as a cut chunk and not as
    // text. Length 0 is refused because this stream holds 37 bytes; the empty text above shows
    // that 0 is valid when the stream agrees. Being off by one in either direction is refused too,
    // so the length must match exactly.
    const Case cases[] {
        { "header cut", std::vector<char>(good.begin(), good.begin() + 7), StateChunkStatus::Truncated },
        { "stream missing", std::vector<char>(good.begin(), good.begin() + 12), StateChunkStatus::Truncated },
        { "stream cut", std::vector<char>(good.begin(), good.end() - 5), StateChunkStatus::Truncated },
        { "version 2", version2, StateChunkStatus::UnknownVersion },
        { "negative length", WithLength(good, -1), StateChunkStatus::BadLength },
        { "huge length", WithLength(good, 0x7FFFFFFF), StateChunkStatus::BadLength },
        { "length too long", WithLength(good, length + 1), StateChunkStatus::BadLength },
        { "length too short", WithLength(good, length - 1), StateChunkStatus::BadLength },
        { "length zero", WithLength(good, 0), StateChunkStatus::BadLength },
        { "damaged data", flipped, StateChunkStatus::CorruptData },
        { "damaged checksum", badChecksum, StateChunkStatus::CorruptData },
        { "bytes after the stream", trailing, StateChunkStatus::CorruptData },
        { "not a zlib header", badHeader, StateChunkStatus::CorruptData },
    };

    for (const Case& c : cases)
    {
        // Starts with old content to show that a refusal clears the output instead of leaving it
        // alone.
        std::string read = "stale";
        EXPECT_EQ(ReadStateChunk(c.blob, read), c.status) << c.what;
        EXPECT_TRUE(read.empty()) << c.what;
    }
}

//==================================================================================================

struct StateFixture : ::testing::Test
{
    // MakeEngine also registers the element types by name, without which a load could not create
    // "RecorderTest" again. The signal is connected last, so the counter covers only what the
    // tests do.
    StateFixture()
    {
        plugin.SetEngine(qel::test::MakeEngine(&recorder));
        plugin.Init(48000, { ChannelSetType::Empty, ChannelSetType::Stereo }, TestHost::maxFrames);
        plugin.onSetAuxChannelConfig({ { "Aux", ChannelSetType::Stereo, 0 } });
        plugin.StateLoadedSignal.Connect(&loaded, [this] { ++loaded; });
    }

    std::vector<char> Save() const
    {
        std::vector<char> state;
        plugin.onGetParams(state);
        return state;
    }

    TestPlugin plugin;
    // Points into the engine built by the constructor. After a successful load the plugin has a
    // different engine, so tests look the recorder up again by name.
    RecorderElement* recorder = nullptr;
    int loaded = 0;
};

TEST_F(StateFixture, SaveLoadSaveIsByteIdentical)
{
    // All three values differ from the defaults 0.5, 3 and false, so a parameter that was not
    // restored would show. 0.125 is a power of two and therefore exact as a float, which allows
    // the comparison with EXPECT_EQ.
    recorder->SetFloatParameter(RecorderElement::LevelId(), 0.125f);
    recorder->SetIntParameter(RecorderElement::StepsId(), 7);
    recorder->SetBoolParameter(RecorderElement::EnabledId(), true);
    const std::vector<char> first = Save();
    // Kept only to compare addresses. The load replaces this engine, so the pointer must not be
    // followed afterwards.
    Engine* before = plugin.GetEngine();

    EXPECT_EQ(plugin.LoadState(first, ""), LoadResult::Loaded);
    EXPECT_NE(plugin.GetEngine(), before);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(Save(), first);

    auto* restored = dynamic_cast<RecorderElement*>(plugin.GetEngine()->FindElement("Recorder"));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetLevel(), 0.125f);
    EXPECT_EQ(restored->GetSteps(), 7);
    EXPECT_TRUE(restored->GetEnabled());
    EXPECT_FALSE(plugin.GetEngine()->IsModified());
}

TEST_F(StateFixture, LoadedEngineGetsTheBusesAndRenders)
{
    recorder->SetFloatParameter(RecorderElement::LevelId(), 0.375f);
    plugin.onSetParams(Save(), "/Users/someone/Session.qel");

    Engine& engine = *plugin.GetEngine();
    // Outputs belong to the engine object, so a newly loaded one has to be given the plugin's main
    // bus as output 0 and the aux bus as output 1. It also needs the sample rate from Init, since
    // the plugin is not initialised again.
    EXPECT_EQ(engine.GetOutput(0), plugin.GetMainBus());
    ASSERT_EQ(plugin.GetAuxOutputBuses().size(), 1u);
    EXPECT_EQ(engine.GetOutput(1), plugin.GetAuxOutputBuses()[0].get());
    EXPECT_EQ(engine.GetSampleRate(), 48000.0f);

    TestHost host;
    // The fixture configured one stereo aux bus, so the host offers one aux buffer with two
    // channels and the same 16 frames as the block.
    host.buffers.SetNumAuxBuses(1);
    std::array<float, TestHost::maxFrames> a {}, b {};
    float* aux[] { a.data(), b.data() };
    host.buffers.aux[0].Set(2, 16, aux);
    host.RunBlock(plugin, 16);
    EXPECT_FALSE(host.buffers.skip);
    // RunBlock fills the main buffers with 9 beforehand, so 0.375 in the last of the 16 frames
    // shows that the loaded engine rendered the whole block at the saved level.
    EXPECT_EQ(host.channels[0][15], 0.375f);
}

TEST_F(StateFixture, PlainXmlWithTheRootLoadsLikeAChunk)
{
    const std::string xml = "<QEL4><Engine Name=\"\"><RecorderTest Name=\"Recorder\" RecLevel=\"0.75\"/></Engine></QEL4>";
    EXPECT_EQ(plugin.LoadState(std::span<const char>(xml.data(), xml.size()), ""), LoadResult::Loaded);
    auto* restored = dynamic_cast<RecorderElement*>(plugin.GetEngine()->FindElement("Recorder"));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetLevel(), 0.75f);
    EXPECT_EQ(loaded, 1);
}

TEST_F(StateFixture, RefusedStatesLeaveThePluginAsItWas)
{
    const std::vector<char> good = Save();
    const auto text = [](const std::string& xml) { return std::vector<char>(xml.begin(), xml.end()); };

    std::vector<char> version2 = good;
    version2[4] = 2;
    std::vector<char> corrupt = good;
    corrupt[corrupt.size() / 2 + 6] ^= 0x5A;

    struct Case
    {
        const char* what;
        std::vector<char> blob;
        LoadResult result;
    };
    // The result tells how far a load got. Blobs that start with the magic but do not unpack give
    // BadChunk. Everything else is read as text, including the empty blob and the wrong magic, and
    // gives BadXml if it does not parse, has another root or has no child. NotAnEngine means that
    // the child is of an unknown type or is some other element.
    const Case cases[] {
        { "empty", {}, LoadResult::BadXml },
        { "truncated", std::vector<char>(good.begin(), good.end() - 3), LoadResult::BadChunk },
        { "wrong magic", text("QEL5\x01"), LoadResult::BadXml },
        { "version 2", version2, LoadResult::BadChunk },
        { "lying length", WithLength(good, static_cast<std::int32_t>(good.size() * 10)), LoadResult::BadChunk },
        { "corrupt zlib", corrupt, LoadResult::BadChunk },
        { "not XML", text("<QEL4><Engine"), LoadResult::BadXml },
        { "other root", text("<Session><Engine/></Session>"), LoadResult::BadXml },
        { "no child", text("<QEL4/>"), LoadResult::BadXml },
        { "unknown type", text("<QEL4><NoSuchElement/></QEL4>"), LoadResult::NotAnEngine },
        { "not an engine", text("<QEL4><RecorderTest Name=\"x\"/></QEL4>"), LoadResult::NotAnEngine },
        // 30,000 attributes (370 KB) on an effect element took tinyxml2 seconds.
        { "attribute flood", text("<QEL4><Engine Name=\"\"><RecorderTest Name=\"Recorder\"" + [] {
              // The numbered names a0 to a29999 keep the attributes distinct, so the refusal
              // cannot come from a repeated name.
              std::string attributes;
              for (int i = 0; i < 30000; ++i)
                  attributes += " a" + std::to_string(i) + "=\"\"";
              return attributes;
          }() + "/></Engine></QEL4>"), LoadResult::BadXml },
    };

    Engine* working = plugin.GetEngine();
    for (const Case& c : cases)
    {
        EXPECT_EQ(plugin.LoadState(c.blob, ""), c.result) << c.what;
        // The cases share one plugin, so every refusal must leave the same engine in place for the
        // next case.
        EXPECT_EQ(plugin.GetEngine(), working) << c.what;
    }
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(working->GetOutput(0), plugin.GetMainBus());
    // Saving again and comparing bytes also covers the parameters, which the pointer checks would
    // miss.
    EXPECT_EQ(Save(), good);

    TestHost host;
    host.buffers.SetNumAuxBuses(1);
    std::array<float, TestHost::maxFrames> a {}, b {};
    float* aux[] { a.data(), b.data() };
    host.buffers.aux[0].Set(2, 16, aux);
    host.RunBlock(plugin, 16);
    EXPECT_EQ(host.channels[0][0], 0.5f); // the working engine still plays
}

TEST_F(StateFixture, TheSwapWaitsForThePluginLock)
{
    // Saved before the lock is taken, so the load is the only state operation that runs against
    // it.
    const std::vector<char> state = Save();
    std::atomic<bool> done { false };
    plugin.GetLock().Lock();
    std::thread loader([&] {
        (void) plugin.LoadState(state, "");
        done = true;
    });
    // Gives the loader time to reach the lock. A thread that starts late also leaves the flag
    // false, so a slow machine cannot make the next check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    plugin.GetLock().Unlock();
    loader.join();
    EXPECT_TRUE(done.load());
    // The counter is a plain int. Reading it after the join makes whatever the loader thread wrote
    // visible here.
    EXPECT_EQ(loaded, 1);
}

} // namespace
