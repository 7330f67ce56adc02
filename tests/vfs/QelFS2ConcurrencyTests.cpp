/*
 * Lets eight threads read one container through a single shared volume, once for each of three
 * cipher modes. A manifest and eight seeded files are packed, then each thread opens its own
 * streams on its own file and compares a full read and one seek with the source map. The threads
 * share the volume, the map, which they only read, and an atomic counter that is checked after the
 * joins.
 */
#include "ContainerTestSupport.h"

#include "vfs/QelFS2Volume.h"
#include "vfs/QelFS2VolumeCreator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// Several threads read different files of one read-only container at once, each through its own
// streams; seeks on one thread must never move another thread's reads.
TEST(QelFS2Concurrency, ThreadsReadDifferentFilesOfOneContainer)
{
    vfstest::TempFolder source;
    // The manifest is there because a container gets its content cipher only with one.
    std::map<std::string, std::string> files { { qel::ContainerManifest::fileName,
                                                 qel::ContainerManifest::BuildFile(containertest::ManifestXml()) } };
    // Lengths run from 20000 to 25439 bytes and the seeds differ, so bytes that come from another
    // thread's file show up as a mismatch.
    for (int i = 0; i < 8; ++i)
        files["Samples/s" + std::to_string(i) + ".wav"] = containertest::SeededBytes(20000 + static_cast<std::size_t>(i) * 777,
                                                                                    static_cast<std::uint32_t>(100 + i));
    containertest::WriteTree(source, files);

    for (const int cipherMode : { 0, 1, 2 })
    {
        SCOPED_TRACE(cipherMode);
        vfstest::TempFolder out;
        const auto container = out.Child("Threads.qfs2");
        qel::fs2::Builder::Options options;
        options.cipherMode = cipherMode;
        options.contentCipherName = "stream";
        options.contentKey = "threads";
        options.nodeCapacity = 3;
        containertest::Pack(source.File(), container, options);

        qel::ContainerCipherSettings settings;
        // The cipher is looked up by the container's name without its extension, and name and key
        // must equal the ones packed above.
        settings.contentCiphers["Threads"] = { "stream", "threads" };
        qel::QelFS2Volume volume(vfstest::PathOf(container), 1, settings);
        ASSERT_TRUE(volume.IsValid());

        std::atomic<int> mismatches { 0 };
        std::vector<std::thread> threads;
        // t is captured by value because the loop changes it while earlier threads already run;
        // what is captured by reference outlives them through the joins.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                const auto name = "Samples/s" + std::to_string(t) + ".wav";
                // at() never inserts, so the concurrent lookups leave the shared map unchanged.
                const auto& expected = files.at(name);
                for (int round = 0; round < 6; ++round)
                {
                    auto stream = volume.CreateInputStream(name.c_str());
                    if (stream == nullptr)
                    {
                        ++mismatches;
                        return;
                    }
                    // Odd read sizes and a seek back keep chunk boundaries and positions moving.
                    std::string got;
                    std::vector<char> buffer(static_cast<std::size_t>(333 + t * 101));
                    for (std::int32_t n; (n = stream->Read(buffer.data(), static_cast<std::int32_t>(buffer.size()))) > 0;)
                        got.append(buffer.data(), static_cast<std::size_t>(n));
                    if (got != expected)
                        ++mismatches;
                    // The stream stands at its end here, so this goes backwards: for s0 from 20000
                    // to 10000.
                    stream->SetPosition(static_cast<std::int64_t>(expected.size() / 2));
                    char byte = 0;
                    if (stream->Read(&byte, 1) != 1 || byte != expected[expected.size() / 2])
                        ++mismatches;
                }
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(mismatches.load(), 0);
    }
}

} // namespace
