// Script text and event sequences from outside: a script processor loads arbitrary Lua source
// (bytes after the first zero byte are MIDI events, 4 bytes each: offset, status, data 1, data 2)
// and renders a few blocks with those events.
//
// Checked: nothing crashes, and every block ends (the instruction budget stops runaway loops).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "script/LuaManager.h"
#include "tests/script/ScriptTestTree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t scriptLength = end != nullptr ? static_cast<std::size_t>(end - data) : size;
    const std::string script(reinterpret_cast<const char*>(data), scriptLength);

    qel::test::ScriptTestTree tree(48000.0f, 64, 8 * 64);
    tree.processor->settings.instructionBudget = 20000;
    tree.processor->settings.callInstructionBudget = 80000;
    tree.Load(script);

    std::size_t position = scriptLength + 1;
    for (int block = 0; block < 8; ++block)
    {
        for (int i = 0; i < 8 && position + 4 <= size; ++i, position += 4)
        {
            qel::RenderEvent event = qel::MakeEventFromMidi(data[position + 1], data[position + 2], data[position + 3]);
            event.time = data[position] % 64;
            tree.driver.Queue(event);
        }
        tree.Render(64);
    }
    return 0;
}
