// Background commands of scripts: life cycle and delivery, data and state files, the file
// chooser, and path confinement.

#include <gtest/gtest.h>

#include "tests/script/ScriptCommandTestSupport.h"

#include <tinyxml2.h>

#include <csignal>
#include <sys/resource.h>

#include "foundation/AsyncCommandManager.h"
#include "script/LuaManager.h"
#include "script/ScriptCommandBudget.h"
#include "script/ScriptCommandHooks.h"
#include "script/ScriptStateCommands.h"

namespace qel::test
{
namespace
{

// The callback also proves identity: the command it receives must equal the script's load, carry
// the same id and differ from the browse, or done stays false and RunUntil times out.
TEST(ScriptCommands, LifeCycleCancelAndDelivery)
{
    // The chooser stays open, so the command thread is busy with the browse while the data load
    // waits: the load is cancelled before it starts, the browse while it runs.
    CommandTestTree tree;
    // The file exists, so a load that really ran would succeed; the "false" expected further down
    // can only come from the cancellation.
    tree.Write("a.txt", "hello");
    ASSERT_TRUE(tree.LoadWithFolder(R"(
        done, seen = false, {}
        browse = _browseForFile("opener", "Pick", "", "*.txt")
        load = _loadData(dir .. "a.txt")
        firstState = load.state
        __registerAsyncCallback(load, function(c)
            seen[#seen + 1] = c.state .. "," .. tostring(c.finished) .. "," .. tostring(c.success) .. "," .. c.progress
            done = (c == load) and (c.id == load.id) and not (c == browse)
        end)
    )"));
    // Read by the script right after posting. The load is queued behind the browse, so it cannot
    // have started yet.
    EXPECT_EQ(tree.Text("firstState"), "pending");
    ASSERT_TRUE(juce::MessageManager::getInstance() != nullptr);
    // Cancelling before the dialog is open could catch the browse while it is still queued, and
    // the case of a running command would go untested.
    ASSERT_TRUE(tree.WaitForChooser());
    EXPECT_EQ(tree.chooser->lastMode, ScriptFileChooser::Mode::open); // "opener" begins with "open"
    lua_State* L = tree.State();
    // The load is cancelled first. The other way round, the freed command thread could start the
    // load before its own cancel arrived.
    ASSERT_EQ(luaL_dostring(L, "load:cancel(); browse:cancel()"), 0);
    ASSERT_TRUE(tree.RunUntil("done"));
    EXPECT_EQ(tree.Text("seen[1]"), "<nil>"); // tables are not globals; read through Lua instead
    ASSERT_EQ(luaL_dostring(L, "result = seen[1] .. '|' .. browse.state .. '|' .. browse.result"), 0);
    // A cancelled command counts as finished but not successful, and its progress is 1 although
    // the load never ran. The browse ends with an empty result, hence nothing after the last bar.
    EXPECT_EQ(tree.Text("result"), "cancelled,true,false,1|cancelled|");

    // A mode with a capital letter is refused before anything is posted.
    EXPECT_NE(luaL_dostring(L, "_browseForFile('Open', 't', '', '')"), 0);
    // luaL_dostring leaves the error message on top of the stack, where index -1 reads it.
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("can't browse for file, invalid browsing mode"), std::string::npos);
}

TEST(ScriptCommands, BrowseDeliversTheChosenPathOrNothing)
{
    CommandTestTree tree;
    // Browse now answers from inside its own call, so the test thread has nothing to do while the
    // command runs. Both values are set before the script posts its command.
    tree.chooser->answerAtOnce = true;
    tree.chooser->immediateAnswer = "/x/chosen.txt";
    ASSERT_TRUE(tree.LoadWithFolder(R"(
        done = false
        c = _browseForFile("save", "Save as", dir .. "new.txt", "")
        __registerAsyncCallback(c, function(cmd) answer = cmd.result .. "," .. tostring(cmd.success); done = true end)
    )"));
    ASSERT_TRUE(tree.RunUntil("done"));
    EXPECT_EQ(tree.Text("answer"), "/x/chosen.txt,true");
    EXPECT_EQ(tree.chooser->lastMode, ScriptFileChooser::Mode::save);
    // A file with an extension in an existing folder is offered even though it does not exist.
    EXPECT_EQ(tree.chooser->lastInitial, tree.File("new.txt"));

    // An empty answer stands for a dialog closed without a choice: the result is empty and success
    // is false.
    tree.chooser->immediateAnswer = "";
    // Runs in the same Lua state, so dir is still set. The chunk resets done first, because
    // RunUntil would otherwise return at once on the true left by the previous command.
    ASSERT_EQ(luaL_dostring(tree.State(), R"(
        done = false
        c = _browseForFile("open", "t", "relative/a.txt", "")
        __registerAsyncCallback(c, function(cmd) answer = "[" .. cmd.result .. "]," .. tostring(cmd.success); done = true end)
    )"), 0);
    ASSERT_TRUE(tree.RunUntil("done"));
    EXPECT_EQ(tree.Text("answer"), "[],false");
    EXPECT_EQ(tree.chooser->lastInitial, ""); // relative initial paths are ignored

    // Letters outside ASCII reach the chooser as they were written.
    ASSERT_EQ(luaL_dostring(tree.State(), R"(
        done = false
        c = _browseForFile("save", "t", dir .. "S\195\188\195\159e \194\189.txt", "")
        __registerAsyncCallback(c, function(cmd) done = true end)
    )"), 0);
    ASSERT_TRUE(tree.RunUntil("done"));
    // Lua's escapes are decimal and these are hexadecimal: 195 188 is C3 BC, 195 159 is C3 9F, 194
    // 189 is C2 BD. The literal is split before the "e" because a hex escape takes in every hex
    // digit that follows, so \x9F and e would merge.
    EXPECT_EQ(tree.chooser->lastInitial, tree.File("S\xC3\xBC\xC3\x9F" "e \xC2\xBD.txt"));
}

// The script's track counts a command in when it is posted and out when its callback runs, so done
// turns true with the last callback, in whatever order they come.
TEST(ScriptCommands, DataSaveAndLoad)
{
    CommandTestTree tree;
    const std::string big(2000, 'x');
    tree.Write("empty.txt", "");
    // The length is given because a string built from the bare literal would end at the zero byte:
    // 6 bytes, the zero and 5 more make 12.
    tree.Write("zero.bin", std::string("before\0after", 12));
    // "empty.txt/x.txt" uses a file as if it were a folder, and dir alone names the folder itself.
    // The load with a path of 2,000 letters is not tracked; it only has to be posted without
    // raising an error.
    ASSERT_TRUE(tree.LoadWithFolder(R"(
        done, results = false, {}
        local pending = 0
        local function track(c, name, f)
            pending = pending + 1
            __registerAsyncCallback(c, function(cmd)
                results[name] = f(cmd)
                pending = pending - 1
                if pending == 0 then done = true end
            end)
        end
        local function ok(cmd) return tostring(cmd.success) end
        track(_saveData(string.rep("x", 2000), dir .. "big.txt"), "big", ok)
        track(_saveData("cut\0here", dir .. "nul.txt"), "nul", ok)
        track(_saveData("evil", dir .. "../escape.txt"), "escape", ok)
        track(_saveData("evil", "/tmp/not-allowed-by-scripts.txt"), "outside", ok)
        track(_saveData("x", "relative.txt"), "relative", ok)
        track(_saveData("x", dir .. "empty.txt/x.txt"), "noFolder", ok)
        track(_saveData("x", dir), "folder", ok)
        track(_loadData(dir .. "nothing.txt"), "missing", function(c) return tostring(c.success) .. "," .. tostring(c.data) end)
        track(_loadData(dir .. "empty.txt"), "empty", function(c) return "[" .. tostring(c.data) .. "]" end)
        track(_loadData(dir .. "zero.bin"), "zero", function(c) return c.data end)
        local function outcome(c) return tostring(c.success) .. "," .. tostring(c.data) end
        track(_loadData(dir .. "../etc/passwd"), "climb", outcome)
        track(_loadData("/etc/passwd"), "outsideLoad", outcome)
        longCmd = _loadData(string.rep("p", 2000))
    )"));
    ASSERT_TRUE(tree.RunUntil("done"));
    const auto result = [&](const char* name) { return tree.Field("results", name); };
    EXPECT_EQ(result("big"), "true");
    // Compared inside EXPECT_TRUE so that a failure does not print 2,000 letters twice.
    EXPECT_TRUE(tree.Read("big.txt") == big);
    EXPECT_EQ(result("nul"), "true");
    // Text to save ends at its first zero byte: "cut\0here" leaves three bytes in the file, and
    // the save still counts as a success.
    EXPECT_EQ(tree.Read("nul.txt"), "cut");
    // Paths outside the places scripts may write are refused, and nothing is written.
    EXPECT_EQ(result("escape"), "false");
    EXPECT_FALSE(std::filesystem::exists(tree.folder.parent_path() / "escape.txt"));
    EXPECT_EQ(result("outside"), "false");
    EXPECT_FALSE(std::filesystem::exists("/tmp/not-allowed-by-scripts.txt"));
    EXPECT_EQ(result("relative"), "false");
    // A write that cannot happen is reported.
    EXPECT_EQ(result("noFolder"), "false");
    EXPECT_EQ(result("folder"), "false");
    // A missing file is no error: data stays nil.
    EXPECT_EQ(result("missing"), "true,nil");
    // An empty file gives an empty string, which a script can tell from the nil of a file that is
    // not there.
    EXPECT_EQ(result("empty"), "[]");
    // Loaded data ends at the first zero byte as well, so 6 of the 12 bytes arrive.
    EXPECT_EQ(result("zero"), "before");
    // A refused path reads nothing and says so.
    EXPECT_EQ(result("climb"), "false,nil");
    // Success is what separates the two cases with nil data: "true,nil" for an absent file inside
    // the folder, "false,nil" for a path that may not be read.
    EXPECT_EQ(result("outsideLoad"), "false,nil");
    // No temporary file is left beside the targets.
    for (const auto& entry : std::filesystem::directory_iterator(tree.folder))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(ScriptCommands, FailedSaveKeepsTheOldFile)
{
    // Files may not grow beyond 1,000 bytes while the save runs: its write fails part-way.
    CommandTestTree tree;
    // Written before the limit is lowered, and far shorter than it, so only the 5,000 byte save
    // runs into it.
    tree.Write("keep.txt", "old content");
    // The limit holds for the whole process, so the old value is kept and put back before the test
    // ends.
    struct rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that the save can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    // Only the soft limit is lowered. The hard limit stays as it was, since a process without
    // privileges could not raise it again.
    limited.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    // The outcome is stored, not asserted: a failing ASSERT would leave the function with the
    // limit and the ignored signal still in force.
    const bool loaded = tree.LoadWithFolder(R"(
        done = false
        __registerAsyncCallback(_saveData(string.rep("n", 5000), dir .. "keep.txt"),
                                function(c) saved = tostring(c.success); done = true end)
    )");
    // Waits for the callback before the limit is lifted, so the whole save runs under it.
    const bool finished = tree.RunUntil("done");
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(loaded && finished);
    EXPECT_EQ(tree.Text("saved"), "false");
    // The old bytes survive, so the save cannot have cut the target short before its new content
    // was complete.
    EXPECT_EQ(tree.Read("keep.txt"), "old content");
    // The half-written data must not stay in the folder under another name either.
    for (const auto& entry : std::filesystem::directory_iterator(tree.folder))
        EXPECT_EQ(entry.path().filename(), "keep.txt");
}

// The script waits for 61 callbacks, 60 saves and one load. It keeps every command in held,
// because a command given up to the collector would return its payload and let more saves fit than
// expected.
TEST(ScriptCommands, PayloadsStayWithinTheScriptsBudget)
{
    CommandTestTree tree;
    constexpr std::size_t kText = 900 * 1024;
    tree.Write("big.txt", std::string(kText, 'b'));
    // Taken after the tree is built, whose constructor waits for earlier commands, so their
    // payloads do not blur the comparison.
    const TlsfPoolStats before = AsyncCommandManager::GetPoolStats();
    // A save that fails while it still carries data is counted neither as saved nor as refused, so
    // the two totals below would not add up to 60.
    ASSERT_TRUE(tree.LoadWithFolder(R"(
        local big = string.rep("d", 900 * 1024)
        held, saved, refused, done = {}, 0, 0, false
        local pending = 61
        local function settle() pending = pending - 1; done = pending == 0 end
        for i = 1, 60 do
            local c = _saveData(big, dir .. "loop" .. i .. ".txt")
            held[i] = c
            __registerAsyncCallback(c, function(cmd)
                if cmd.success then saved = saved + 1 elseif cmd.data == nil then refused = refused + 1 end
                settle()
            end)
        end
        held.load = _loadData(dir .. "big.txt")
        __registerAsyncCallback(held.load, function(cmd) loadWhileFull = tostring(cmd.success) .. "," .. tostring(cmd.data ~= nil) settle() end)
    )"));
    // Every command is still held by the script, and with it what it carries.
    const TlsfPoolStats during = AsyncCommandManager::GetPoolStats();
    ASSERT_TRUE(tree.RunUntil("done"));
    const ScriptCommandBudget& budget = *tree.processor->GetLuaManager()->GetCommandBudget();
    // A payload is charged one byte more than its text, 921,601 bytes here. With a limit of 8 MiB,
    // for example, 8,388,608 / 921,601 gives 9 saves that fit and 51 that are refused.
    const auto fitting = static_cast<int>(budget.GetLimit() / (kText + 1));
    EXPECT_EQ(tree.Text("saved"), std::to_string(fitting));
    EXPECT_EQ(tree.Text("refused"), std::to_string(60 - fitting));
    // The load needs as much room as one more save, and the held saves leave less than that.
    EXPECT_EQ(tree.Text("loadWhileFull"), "false,false");
    EXPECT_LE(budget.GetHeld(), budget.GetLimit());
    // The inner min keeps the difference at zero if the pool holds less than before, where a plain
    // subtraction could wrap around. One region's size is allowed on top of the payload limit.
    EXPECT_LT(during.usedBytes - std::min(during.usedBytes, before.usedBytes),
              budget.GetLimit() + AsyncCommandManager::kPoolRegionSize);
    EXPECT_TRUE(std::filesystem::exists(tree.File("loop1.txt")));
    // Room is granted in posting order, so the first save beyond the limit is the one right after
    // the last that fits.
    EXPECT_FALSE(std::filesystem::exists(tree.File("loop" + std::to_string(fitting + 1) + ".txt")));

    // Once the script lets its commands go, their payloads are given back: saves and loads work again.
    ASSERT_EQ(luaL_dostring(tree.State(), R"(
        held = nil
        collectgarbage()
        done = false
        __registerAsyncCallback(_saveData(string.rep("e", 900 * 1024), dir .. "later.txt"), function(cmd)
            later = tostring(cmd.success)
            __registerAsyncCallback(_loadData(dir .. "big.txt"), function(l) loaded = #l.data; done = true end)
        end)
    )"), 0);
    // Clearing held only makes the commands unreachable; the explicit collection in the chunk is
    // what gives their payloads back before the new save asks for room.
    ASSERT_TRUE(tree.RunUntil("done"));
    EXPECT_EQ(tree.Text("later"), "true");
    EXPECT_EQ(tree.Text("loaded"), std::to_string(kText));
    EXPECT_EQ(tree.Read("later.txt").size(), kText);
}

TEST(ScriptCommands, CommandsOfAReloadedScriptNeverRun)
{
    CommandTestTree tree;
    tree.Write("a.txt", "x");
    ASSERT_TRUE(tree.LoadWithFolder(R"(
        _browseForFile("open", "hold the command thread", "", "")
        _saveData("written", dir .. "late.txt")
    )"));
    // The reload must find the command thread inside the browse; only then is the save certain to
    // be still waiting in the queue.
    ASSERT_TRUE(tree.WaitForChooser());
    // Reloading destroys the old Lua state and its channel: the queued save is dropped.
    ASSERT_TRUE(tree.LoadWithFolder("done = false\n__registerAsyncCallback(_loadData(dir .. 'a.txt'), "
                                    "function(c) done = true end)"));
    // Frees the command thread, which until now could reach neither the old save nor the new load.
    tree.chooser->Answer("");
    // The new load was posted after the old save and the thread works in order, so once its
    // callback has run, a save still queued would have left its file.
    ASSERT_TRUE(tree.RunUntil("done"));
    EXPECT_FALSE(std::filesystem::exists(tree.File("late.txt")));
}

TEST(ScriptCommands, StateFileRoundTrip)
{
    CommandTestTree tree;
    std::unique_ptr<tinyxml2::XMLDocument> pending;
    bool lockHeldDuringSave = false;
    ScriptCommandHooks& hooks = ScriptCommandHooks::Get();
    // Stands in for the host and checks that the processor's lock is held while the state is
    // written. A second thread tries the lock, because the answer on the holding thread would
    // depend on whether the lock can be re-entered.
    hooks.saveState = [&](ScriptProcessor& processor, tinyxml2::XMLElement& root) {
        std::thread probe([&] {
            lockHeldDuringSave = ! processor.GetLock().TryLock();
            if (! lockHeldDuringSave)
                processor.GetLock().Unlock();
        });
        // Joined before the hook goes on, so the flag is set and a lock the probe did obtain is
        // released again.
        probe.join();
        tinyxml2::XMLElement* element = root.InsertNewChildElement("ScriptProcessor");
        element->SetAttribute("Volume", "0.5");
        element->SetAttribute("API_version", 20);
        element->InsertNewChildElement("state")->InsertNewText("saved <text>")->SetCData(true);
    };
    // Keeps the document instead of applying it, so the test can look at what a load hands over.
    hooks.setPendingState = [&](ScriptProcessor&, std::unique_ptr<tinyxml2::XMLDocument> document) {
        pending = std::move(document);
    };
    // Contains a ScriptProcessor element but under another root name, so the root alone must be
    // the reason for refusing it.
    tree.Write("other.xml", "<NotQEL><ScriptProcessor/></NotQEL>");
    // Each command is posted from the callback of the one before, so s.xml is complete before it
    // is read back.
    ASSERT_TRUE(tree.LoadWithFolder(R"(
        done = false
        __registerAsyncCallback(_saveState(dir .. "s.xml"), function(c)
            saved = tostring(c.success)
            __registerAsyncCallback(_loadState(dir .. "other.xml"), function(c2)
                other = tostring(c2.success)
                __registerAsyncCallback(_loadState(dir .. "s.xml"), function(c3) loaded = tostring(c3.success); done = true end)
            end)
        end)
    )"));
    ASSERT_TRUE(tree.RunUntil("done"));
    EXPECT_TRUE(lockHeldDuringSave);
    EXPECT_EQ(tree.Text("saved"), "true");
    EXPECT_EQ(tree.Text("other"), "false");
    EXPECT_EQ(tree.Text("loaded"), "true");
    const std::string text = tree.Read("s.xml");
    // rfind with position 0 tests for a prefix: the root element opens the file, with no XML
    // declaration before it.
    EXPECT_EQ(text.rfind("<QEL4>\n", 0), 0u) << text;
    ASSERT_NE(pending, nullptr);
    const tinyxml2::XMLElement* root = pending->RootElement();
    ASSERT_NE(root, nullptr);
    // The document handed over has ScriptProcessor as its root; the enclosing QEL4 element is no
    // longer there.
    EXPECT_STREQ(root->Name(), "ScriptProcessor");
    EXPECT_STREQ(root->Attribute("Volume"), "0.5");
    EXPECT_STREQ(root->FirstChildElement("state")->GetText(), "saved <text>");
}

// The hooks the script host fills itself, taken before any test replaces them.
const ScriptCommandHooks& HostDefaultHooks()
{
    static const ScriptCommandHooks defaults = ScriptCommandHooks::Get();
    return defaults;
}
// The comma expression makes the first call while the program's static objects are set up. A first
// call from inside a test could come too late, since building a CommandTestTree replaces the hooks
// with empty ones.
const bool hostDefaultsTaken = (HostDefaultHooks(), true);

TEST(ScriptCommands, SavedStateLoadsBackIntoTheRunningScript)
{
    ASSERT_TRUE(hostDefaultsTaken);
    CommandTestTree tree;
    ScriptCommandHooks& hooks = ScriptCommandHooks::Get();
    // Put back after the tree is built, because its constructor clears every hook.
    hooks.saveState = HostDefaultHooks().saveState;
    hooks.setPendingState = HostDefaultHooks().setPendingState;
    ASSERT_TRUE(hooks.setPendingState);
    tree.processor->SetName("Mine");
    // The knob goes from 3 to 7 and mood from "calm" to "changed" only after the save has
    // finished. The load must therefore bring back 3 and "calm", and must have done so by the time
    // its callback reads the knob.
    ASSERT_TRUE(tree.LoadWithFolder(R"(
        local level = Knob("Level", 3, 0, 10, true)
        mood, loads = "calm", 0
        function onSave() return { mood = mood } end
        function onLoad(data) mood = data.mood; loads = loads + 1 end
        __registerAsyncCallback(_saveState(dir .. "state.xml"), function(c)
            saved = tostring(c.success)
            level.value = 7
            mood = "changed"
            __registerAsyncCallback(_loadState(dir .. "state.xml"), function(c2)
                loaded = tostring(c2.success)
                value = level.value
                done = true
            end)
        end)
    )")) << tree.processor->GetErrorMessage();
    ASSERT_TRUE(tree.RunUntil("done")) << tree.processor->GetErrorMessage();
    EXPECT_EQ(tree.Text("saved"), "true");
    EXPECT_EQ(tree.Text("loaded"), "true");
    EXPECT_EQ(tree.Text("value"), "3");
    EXPECT_EQ(tree.Text("mood"), "calm");
    EXPECT_EQ(tree.Text("loads"), "1");
    EXPECT_EQ(tree.processor->GetName().ToStdString(), "Mine");

    // Applied once: later blocks leave the script alone.
    tree.RenderFor(512, 64);
    // A second application of the same state would call onLoad again and raise the count to 2.
    EXPECT_EQ(tree.Text("loads"), "1");
}

TEST(ScriptCommands, ElementsCarryTheCommandMembers)
{
    CommandTestTree tree;
    ScriptCommandHooks::Get().toElement = HostDefaultHooks().toElement;
    // Each refused call runs in its own pcall, so all three are tried and their messages
    // collected. The leading value is false only if none of them succeeded.
    ASSERT_TRUE(tree.LoadWithFolder(R"(
        facts = tostring(this.purged) .. "," .. this.output .. "," .. this.numSlices .. ","
                .. tostring(this.sampleInfo) .. "," .. tostring(this.ravodadInfo) .. "," .. tostring(this:getSliceInfo(1))
        local ok1, e1 = pcall(function() return this:loadSample("x.wav") end)
        local ok2, e2 = pcall(function() return this:loadImpulse("x.wav") end)
        local ok3, e3 = pcall(function() this.output = 2 end)
        refused = tostring(ok1 or ok2 or ok3) .. "|" .. e1 .. "|" .. e2 .. "|" .. e3
    )")) << tree.processor->GetErrorMessage();
    EXPECT_EQ(tree.Text("facts"), "false,0,0,nil,nil,nil");
    const std::string refused = tree.Text("refused");
    EXPECT_EQ(refused.rfind("false|", 0), 0u) << refused;
    // Searched for within the text, since the three messages are joined and Lua may put a source
    // position before each.
    for (const char* text : { "this element can't load a sample", "this element can't load an Impulse response",
                              "this element can't change its output" })
        EXPECT_NE(refused.find(text), std::string::npos) << text << " in " << refused;
}

TEST(ScriptCommands, StateFileReaderRefusesWhatIsNotAStateFile)
{
    // Comments, other elements beside ScriptProcessor and content after the root are accepted.
    // Refused are a QEL4 root without ScriptProcessor, a ScriptProcessor without the QEL4 root,
    // unbalanced tags, empty text and bytes that are no XML.
    const std::pair<const char*, bool> cases[] = {
        { "<QEL4><ScriptProcessor a=\"1\"/></QEL4>", true },
        { "<!-- c --><QEL4>\n  <Other/>\n  <ScriptProcessor/>\n</QEL4><Tail/>", true },
        { "<QEL4/>", false },
        { "<ScriptProcessor/>", false },
        { "<QEL4><ScriptProcessor></QEL4>", false },
        { "", false },
        { "\xff\xfe<", false },
    };
    for (const auto& [text, accepted] : cases)
        EXPECT_EQ(scriptstate::ParseStateFile(text, std::strlen(text)) != nullptr, accepted) << text;
}

} // namespace
} // namespace qel::test

#include "foundation/AsyncCommandManagerChannel.h"
#include "script/ScriptDataCommands.h"

namespace qel::test
{
namespace
{

TEST(ScriptCommands, ProcessorGoneBeforeTheCommandRunsLeavesItEmpty)
{
    CommandTestTree tree;
    tree.Write("a.txt", "text");
    // A processor apart from the tree's own, so it can be destroyed while the tree keeps the
    // folder and the hooks in place.
    auto processor = std::make_shared<ScriptProcessor>();
    ASSERT_TRUE(processor->SetScript(""));
    const std::string path = tree.File("a.txt");
    boost::intrusive_ptr<AsyncDataLoadCmd> command(new AsyncDataLoadCmd(processor->GetLuaManager(), path.c_str()));
    // The command's own channel: the processor's goes away with it.
    auto channel = std::make_shared<AsyncCommandManager::Channel>();
    // Released after the command was built with its Lua manager but before the command is posted,
    // so the command is sure to run without its processor.
    processor.reset();
    ASSERT_TRUE(channel->Post(command));
    // No processor is left to deliver the command, so the test polls the channel itself, at most
    // 5,000 times with a pause of 1 ms.
    for (int i = 0; i < 5000 && ! channel->HasDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(channel->HasDone());
    EXPECT_EQ(channel->PopDone().get(), command.get());
    // Finished only says that the command has run; success and data show that it read nothing,
    // although a.txt exists.
    EXPECT_EQ(command->GetState(), AsyncCommandManager::Command::State::Finished);
    EXPECT_FALSE(command->IsSuccess());
    EXPECT_EQ(command->GetData(), nullptr);
}

} // namespace
} // namespace qel::test
