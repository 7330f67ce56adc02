#pragma once

// An engine tree for script tests: Engine -> a recording element whose event processor chain
// holds one ScriptProcessor. Each block's events as the recording element receives them are kept
// with the absolute sample they fall on.

#include <cstdint>
#include <filesystem>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "engine/element/ElementSaveContext.h"
#include "engine/element/Engine.h"
#include "engine/element/ProcessingElement.h"
#include "engine/element/ProcessingElementState.h"
#include "script/ScriptProcessor.h"
#include "tests/support/BlockDriver.h"

namespace qel::test
{

/** The script log folder of the test program: a folder of its own under the temporary folder,
    so tests never write the user's log. */
inline std::string ScriptLogTestFolder()
{
    static const std::string folder =
        (std::filesystem::temp_directory_path() / ("qel_script_tests_" + std::to_string(::getpid()))).string();
    return folder;
}

struct ReceivedEvent
{
    std::uint64_t sample; // absolute: block start + offset
    RenderEvent event;
};

class RecordingElement : public ProcessingElement
{
public:
    RecordingElement() : ProcessingElement("RecordingTest", "Recorder")
    {
        SetStates(std::make_unique<ProcessingElementState>(*this), std::make_unique<ProcessingElementState>(*this));
        SetPerVoice(false);
        SetReceivesEvents(true);
        received.reserve(8192);
    }

    std::vector<ReceivedEvent> received;
    std::uint64_t blockStart = 0;

    /** When set, the element and its event processors answer a lock of their own, as a program
        does, instead of the tree's. Set before loading a script. */
    bool ownLock = false;
    mutable RecursiveSpinLock lock;
    RecursiveSpinLock& GetLock() const override { return ownLock ? lock : ProcessingElement::GetLock(); }

    void HandleEvents(RenderContext&, EventBuffer& events, std::uint32_t) noexcept override
    {
        for (const RenderEvent& event : events)
            if (received.size() < received.capacity())
                received.push_back({ blockStart + event.time, event });
    }
};

/** Lua text that runs body with check(label, got, want), which keeps each label whose value is not
    the one wanted, pack(...) (the values joined by commas) and fails(f) (f's error message without
    its position, or "no error"; called from Lua, so that messages name the function as a script's
    call does); the text ends with one error that lists every mismatch. */
inline std::string LuaChecks(const std::string& body)
{
    return R"lua(
local failures = {}
local function check(label, got, want)
    if got ~= want then failures[#failures + 1] = label .. ": got " .. tostring(got) .. ", want " .. tostring(want) end
end
local function pack(...) return table.concat({ ... }, ",") end
local function fails(f)
    local ok, m = pcall(f)
    return ok and "no error" or (m:gsub("^[^:]*:%d+: ", ""))
end
)lua" + body + "\nif #failures > 0 then error(table.concat(failures, \"\\n\"), 0) end\n";
}

struct ScriptTestTree
{
    explicit ScriptTestTree(float sampleRate = 48000.0f, std::uint16_t maxBlock = 512, std::size_t totalFrames = 1 << 20)
        : driver(totalFrames, sampleRate)
    {
        ScriptLog::SetFolder(ScriptLogTestFolder());
        auto recorderOwner = std::make_shared<RecordingElement>();
        recorder = recorderOwner.get();
        auto processorOwner = std::make_shared<ScriptProcessor>();
        processor = processorOwner.get();
        recorder->AddEventProcessor(std::move(processorOwner));
        engine.AddProcessingChild(std::move(recorderOwner));
        engine.Prepare(maxBlock, sampleRate);
        engine.InitOutputBus(0, &driver.bus);
        driver.host.tempo = 120.0f;
    }

    /** Loads a script; fails the test with the script's message when the set-up fails. */
    bool Load(const std::string& script) { return processor->SetScript(String(script)); }

    void Render(std::uint32_t numFrames)
    {
        recorder->blockStart = driver.rendered;
        driver.RenderBlock(engine, numFrames);
    }

    /** Renders blocks of blockSize until total frames are done. */
    void RenderFor(std::uint64_t total, std::uint32_t blockSize)
    {
        const std::uint64_t end = driver.rendered + total;
        while (driver.rendered < end)
            Render(static_cast<std::uint32_t>(std::min<std::uint64_t>(blockSize, end - driver.rendered)));
    }

    /** The received events that are not the notes-off pair a set-up puts first. */
    std::vector<ReceivedEvent> Musical() const
    {
        std::vector<ReceivedEvent> out;
        for (const ReceivedEvent& r : recorder->received)
            if (! (r.event.type == EventType::Controller && (r.event.data1 == 120 || r.event.data1 == 123)
                   && r.event.channel == -1))
                out.push_back(r);
        return out;
    }

    std::string Log() { return processor->GetLogger().Collect(); }

    Engine engine { "qel" };
    BlockDriver driver;
    RecordingElement* recorder = nullptr;
    ScriptProcessor* processor = nullptr;
};

inline RenderEvent Note(EventType type, int note, int velocity, std::uint64_t time, int channel = 0)
{
    RenderEvent event {};
    event.type = type;
    event.time = time;
    event.input = -1;
    event.channel = channel;
    event.layer = -1;
    event.data1 = note;
    event.data2 = velocity;
    event.vol = 1.0f;
    return event;
}

inline RenderEvent Midi(EventType type, int data1, int data2, std::uint64_t time)
{
    RenderEvent event {};
    event.type = type;
    event.time = time;
    event.input = 0;
    event.channel = 2;
    event.layer = -1;
    event.data1 = data1;
    event.data2 = data2;
    return event;
}

/** The processor's element XML, as a save writes it. */
inline std::string SaveProcessorXml(ScriptProcessor& processor)
{
    tinyxml2::XMLDocument document;
    ElementSaveContext context;
    processor.SaveToXml(document, context);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

} // namespace qel::test
