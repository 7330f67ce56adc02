// Cost of the script host per event: a note handled by onNote and passed on (bare, and with table
// and string work), and one wake-up of a waiting script thread. Items are events (or wake-ups), so
// the reported rate is per event.

#include <benchmark/benchmark.h>

#include <string>

#include "tests/script/ScriptTestTree.h"

namespace
{

using qel::test::Note;
using qel::test::ScriptTestTree;

// Notes on and off through a script, range(0) of them a block.
void RunNotes(benchmark::State& state, const std::string& script)
{
    ScriptTestTree tree(48000.0f, 128);
    if (! tree.Load(script))
    {
        state.SkipWithError(tree.processor->GetErrorMessage());
        return;
    }
    const int notesPerBlock = static_cast<int>(state.range(0));
    std::int64_t events = 0;
    int note = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < notesPerBlock; ++i)
        {
            const auto n = 36 + (note++ % 48);
            tree.driver.Queue(Note(qel::EventType::NoteOn, n, 100, static_cast<std::uint64_t>(i * 4)));
            tree.driver.Queue(Note(qel::EventType::NoteOff, n, 0, static_cast<std::uint64_t>(i * 4 + 2)));
        }
        tree.Render(128);
        tree.recorder->received.clear();
        if (tree.driver.rendered > (1u << 19))
            tree.driver.rendered = 0;
        events += 2 * notesPerBlock;
    }
    state.SetItemsProcessed(events);
}

void BM_OnNotePassThrough(benchmark::State& state)
{
    RunNotes(state, "function onNote(e) postEvent(e) end\nfunction onRelease(e) postEvent(e) end");
}
BENCHMARK(BM_OnNotePassThrough)->Arg(1)->Arg(16);

// An ordinary onNote that keeps state in a table by string keys and builds a short text from it
// with tostring and concatenation before passing the note on (the work Lua's core counts against
// the budget besides the instructions).
void BM_OnNoteTablesAndStrings(benchmark::State& state)
{
    RunNotes(state, "local names = { 'note', 'velocity', 'channel', 'layer', 'group', 'pan', 'tune', 'gain' }\n"
                    "local held = {}\n"
                    "function onNote(e)\n"
                    "  local text = ''\n"
                    "  for i = 1, #names do\n"
                    "    local k = names[i]\n"
                    "    held[k] = ((held[k] or 0) + e.velocity) % 1000\n"
                    "    text = text .. k .. '=' .. tostring(held[k]) .. ';'\n"
                    "  end\n"
                    "  held['n' .. e.note] = text\n"
                    "  held.count = (held.count or 0) % 1000 + tonumber(tostring(e.note))\n"
                    "  postEvent(e)\n"
                    "end\n"
                    "function onRelease(e) postEvent(e) end");
}
BENCHMARK(BM_OnNoteTablesAndStrings)->Arg(1)->Arg(16);

// An onNote written with classes: methods found through the object's metatables (one step for the
// class, two for its base), and a short list of names sorted and compared (the lookups and string
// order of Lua's core the budget counts).
void BM_OnNoteObjectsAndCompares(benchmark::State& state)
{
    RunNotes(state, "local Base = {}\nBase.__index = Base\n"
                    "function Base:gain(v) return v * self.scale end\n"
                    "local Voice = setmetatable({}, Base)\nVoice.__index = Voice\n"
                    "function Voice:route(e) self.count = self.count + 1 return self:gain(e.velocity) end\n"
                    "local voice = setmetatable({ scale = 0.5, count = 0 }, Voice)\n"
                    "local names = { 'pear', 'apple', 'fig', 'plum', 'kiwi', 'lime', 'date', 'yuzu' }\n"
                    "function onNote(e)\n"
                    "  local v = voice:route(e)\n"
                    "  local order = { unpack(names) }\n"
                    "  table.sort(order)\n"
                    "  if order[1] < order[2] and v >= 0 then postEvent(e) end\n"
                    "end\n"
                    "function onRelease(e) postEvent(e) end");
}
BENCHMARK(BM_OnNoteObjectsAndCompares)->Arg(1)->Arg(16);

void BM_ThreadWakeUp(benchmark::State& state)
{
    ScriptTestTree tree(48000.0f, 128);
    const int threads = static_cast<int>(state.range(0));
    if (! tree.Load("for i = 1, " + std::to_string(threads) + " do spawn(function() while true do _wait(1) end end) end"))
    {
        state.SkipWithError(tree.processor->GetErrorMessage());
        return;
    }
    std::int64_t wakeUps = 0;
    for (auto _ : state)
    {
        tree.Render(128);
        if (tree.driver.rendered > (1u << 19))
            tree.driver.rendered = 0;
        wakeUps += 128 * threads;
    }
    state.SetItemsProcessed(wakeUps);
}
BENCHMARK(BM_ThreadWakeUp)->Arg(1)->Arg(8);

} // namespace
