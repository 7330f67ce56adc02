// The script lock against a playing audio thread: saves, loads and loaded states from another
// thread while notes play, with the processor under an element that has a lock of its own (as a
// program has), so that the tree lock alone does not keep the threads apart.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "ScriptTestTree.h"

namespace scriptlocktests
{

using qel::test::ScriptTestTree;

const char* const kPlayingScript = R"(local level = Knob("Level", 0.5, 0, 1)
notes = {}
function onNote(e)
    notes[#notes + 1] = e.note
    if #notes > 64 then notes = {} end
    postEvent(e)
end
function onRelease(e) postEvent(e) end
function onSave() return { level = level.value, count = #notes } end
function onLoad(data) count = data.count end
)";

std::string Save(qel::ScriptProcessor& processor) { return qel::test::SaveProcessorXml(processor); }

// A paced audio thread playing notes through the tree until stopped.
class PlayingThread
{
public:
    explicit PlayingThread(ScriptTestTree& tree) : thread([this, &tree] { Play(tree); }) {}
    ~PlayingThread() { Stop(); }

    void Stop()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

private:
    void Play(ScriptTestTree& tree)
    {
        using qel::test::Note;
        for (int block = 0; ! stop && tree.driver.rendered + 64 <= tree.driver.left.size(); ++block)
        {
            const int note = 48 + block / 4 % 24;
            if (block % 4 == 0)
                tree.driver.Queue(Note(qel::EventType::NoteOn, note, 100, 5));
            else if (block % 4 == 2)
                tree.driver.Queue(Note(qel::EventType::NoteOff, note, 0, 17));
            tree.Render(64);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

    std::atomic<bool> stop { false };
    std::thread thread;
};

TEST(ScriptLock, SavesLoadsAndLoadedStatesMeetAPlayingScript)
{
    struct Case
    {
        const char* what;
        std::function<void(qel::ScriptProcessor&)> step;
    };
    const Case cases[] = {
        { "saving (a host's get-state)", [](qel::ScriptProcessor& processor) { Save(processor); } },
        { "loading saved element XML (a preset or a host's set-state)",
          [](qel::ScriptProcessor& processor) {
              const std::string saved = Save(processor);
              tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
              ASSERT_EQ(document.Parse(saved.c_str(), saved.size()), tinyxml2::XML_SUCCESS);
              qel::ElementLoadContext context;
              const qel::ScopedSpinLock lock(processor.GetLock()); // as the app's preset load
              ASSERT_TRUE(processor.LoadAndResolve(*document.RootElement(), context,
                                                   qel::ElementLoadContext::currentLayout));
          } },
        { "a new script, built aside while the old one plays",
          [](qel::ScriptProcessor& processor) { ASSERT_TRUE(processor.SetScript(kPlayingScript)); } },
        { "a state for the next block (the state-file command)",
          [](qel::ScriptProcessor& processor) {
              auto document = std::make_unique<tinyxml2::XMLDocument>();
              ASSERT_EQ(document->Parse("<ScriptProcessor Level=\"0.25\"><state><![CDATA[{\"count\":3}]]></state>"
                                        "</ScriptProcessor>"),
                        tinyxml2::XML_SUCCESS);
              const qel::ScopedSpinLock lock(processor.GetScriptLock());
              processor.SetPendingState(std::move(document));
          } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScriptTestTree tree(48000.0f, 512, 1 << 22);
        tree.recorder->ownLock = true;
        ASSERT_TRUE(tree.Load(kPlayingScript)) << tree.processor->GetErrorMessage();
        {
            PlayingThread audio(tree);
            for (int i = 0; i < 40 && ! testing::Test::HasFatalFailure(); ++i)
                c.step(*tree.processor);
        }
        EXPECT_FALSE(tree.processor->HasError()) << tree.processor->GetErrorMessage();

        // Still playing: a note goes through the script.
        const std::size_t before = tree.Musical().size();
        tree.driver.Queue(qel::test::Note(qel::EventType::NoteOn, 100, 90, 0));
        tree.Render(64);
        const auto after = tree.Musical();
        ASSERT_GT(after.size(), before);
        EXPECT_EQ(after.back().event.type, qel::EventType::NoteOn);
        EXPECT_EQ(after.back().event.data1, 100);
    }
}

/** Another thread holds the script lock from construction until Release. */
class BusyScriptLock
{
public:
    explicit BusyScriptLock(qel::ScriptProcessor& processor)
        : holder([this, &processor] {
              const qel::ScopedSpinLock lock(processor.GetScriptLock());
              held = true;
              while (! release)
                  std::this_thread::yield();
          })
    {
        while (! held)
            std::this_thread::yield();
    }
    ~BusyScriptLock() { Release(); }

    void Release()
    {
        release = true;
        if (holder.joinable())
            holder.join();
    }

private:
    std::atomic<bool> held { false };
    std::atomic<bool> release { false };
    std::thread holder;
};

TEST(ScriptLock, EventsOfABlockThatFindsTheLockBusyWaitForTheNextBlock)
{
    ScriptTestTree tree;
    tree.recorder->ownLock = true;
    ASSERT_TRUE(tree.Load("function onNote(e) postEvent(e) end\nfunction onRelease(e) postEvent(e) end"));
    tree.Render(64); // the set-up's notes-off pair

    BusyScriptLock busy(*tree.processor);
    const std::size_t before = tree.Musical().size();
    tree.driver.Queue(qel::test::Note(qel::EventType::NoteOn, 61, 100, 10));
    tree.driver.Queue(qel::test::Note(qel::EventType::NoteOff, 61, 0, 40));
    tree.Render(64);
    EXPECT_EQ(tree.Musical().size(), before) << "nothing comes out while the script sits the block out";

    busy.Release();
    tree.Render(64);
    const auto after = tree.Musical();
    ASSERT_EQ(after.size(), before + 2);
    EXPECT_EQ(after[before].event.type, qel::EventType::NoteOn);
    EXPECT_EQ(after[before + 1].event.type, qel::EventType::NoteOff);
    EXPECT_EQ(after[before].sample, 128u) << "at the start of the block that runs";
}

TEST(ScriptLock, AResetDropsTheNoteOnsWaitingForTheLock)
{
    ScriptTestTree tree;
    tree.recorder->ownLock = true;
    ASSERT_TRUE(tree.Load("function onNote(e) postEvent(e) end\nfunction onRelease(e) postEvent(e) end"));
    tree.Render(64);

    BusyScriptLock busy(*tree.processor);
    const std::size_t before = tree.Musical().size();
    tree.driver.Queue(qel::test::Note(qel::EventType::NoteOn, 61, 100, 10));
    tree.driver.Queue(qel::test::Note(qel::EventType::NoteOn, 64, 100, 20));
    tree.driver.Queue(qel::test::Note(qel::EventType::NoteOff, 61, 0, 40));
    tree.Render(64);
    // The engine's flush between two blocks (a host's deactivate and activate): the waiting
    // note-ons must not start after it; the note-off may pass.
    tree.processor->Reset();

    busy.Release();
    tree.Render(64);
    const auto after = tree.Musical();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after[before].event.type, qel::EventType::NoteOff);
    EXPECT_EQ(after[before].event.data1, 61);
}

} // namespace scriptlocktests
