#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/element/Engine.h"
#include "engine/element/ParameterConnection.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/ProcessingElementState.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/modulation/LFO.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/synth/SynthElementTypes.h"
#include "script/ElementApi.h"
#include "script/ElementApiSynthHooks.h"
#include "support/AllocationCounter.h"
#include "ScriptTestTree.h"

namespace
{

// An insert effect of a type the script API has no class for.
class EffectStandIn : public qel::ProcessingElement
{
public:
    explicit EffectStandIn(const char* name) : ProcessingElement("StandInEffect", name)
    {
        SetStates(std::make_unique<qel::ProcessingElementState>(*this),
                  std::make_unique<qel::ProcessingElementState>(*this));
    }
};

// Engine > Synth > Part 1 (inserts FX A, empty, FX B) > Program (this script processor) >
// Layer 1 (Keygroup 1 with Osc, Amp Env and two LFOs named Wobble; Keygroup 2 with Osc) and
// Layer 2 (Keygroup 1). Osc of Keygroup 1 has its Gain modulated by Amp Env.
struct ApiTree
{
    ApiTree()
    {
        static const bool registered = [] {
            qel::RegisterBuiltInElementTypes({ &qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                               &qel::RegisterSynthOscillatorTypes, &qel::RegisterSampleOscillatorTypes,
                                               &qel::RegisterModulationElementTypes });
            qel::InstallModulationSources();
            qel::InstallSynthScriptElementHooks();
            return true;
        }();
        (void) registered;
        qel::ScriptLog::SetFolder(qel::test::ScriptLogTestFolder());

        auto synthOwner = std::make_shared<qel::Synth>();
        synth = synthOwner.get();
        auto partOwner = std::make_shared<qel::Part>(0, 0, false);
        part = partOwner.get();
        part->SetName("Part 1");
        auto programOwner = std::make_shared<qel::Program>();
        program = programOwner.get();
        program->SetName("Program");
        part->AddInsert(std::make_shared<EffectStandIn>("FX A"));
        part->AddInsert(nullptr);
        part->AddInsert(std::make_shared<EffectStandIn>("FX B"));

        auto layerOwner = std::make_shared<qel::Layer>("Layer 1");
        layer = layerOwner.get();
        keygroup = AddKeygroup(*layer, "Keygroup 1");
        AddKeygroup(*layer, "Keygroup 2");
        auto secondLayer = std::make_shared<qel::Layer>("Layer 2");
        AddKeygroup(*secondLayer, "Keygroup 1");
        program->AddLayer(layerOwner);
        program->AddLayer(secondLayer);
        second = secondLayer.get();

        auto envelope = std::make_shared<qel::DAHDSR>("Amp Env");
        keygroup->AddControlSignalSource(envelope);
        this->envelope = envelope.get();
        keygroup->AddControlSignalSource(std::make_shared<qel::LFO>("Wobble"));
        keygroup->AddControlSignalSource(std::make_shared<qel::LFO>("Wobble"));

        auto processorOwner = std::make_shared<qel::ScriptProcessor>();
        processor = processorOwner.get();
        program->AddEventProcessor(processorOwner);
        part->SetProgram(programOwner);
        synth->AddPart(partOwner);
        engine->AddProcessingChild(synthOwner);
        engine->Prepare(256, 48000.0f);
        engine->InitOutputBus(0, &driver.bus);
    }

    qel::Keygroup* AddKeygroup(qel::Layer& owner, const char* name)
    {
        auto keygroupOwner = std::make_shared<qel::Keygroup>(name);
        auto player = std::make_shared<qel::SamplePlayer>("Osc");
        keygroupOwner->AddOscillator(player);
        owner.AddKeygroup(keygroupOwner);
        if (oscillator == nullptr)
            oscillator = player.get();
        return keygroupOwner.get();
    }

    qel::ParameterConnection* Connect(const char* name)
    {
        qel::ConnectionRequest request;
        request.name = name;
        request.parameterId = oscillator->GetParameterIdByName("Gain");
        request.sourcePath = "../Amp Env"; // relative to the modulated element
        return oscillator->AddParameterConnection(request, false);
    }

    /** Runs a chunk in the script's state; the chunk's error (all failed checks) fails the test. */
    void Run(const char* chunk)
    {
        try
        {
            processor->GetLuaManager()->DoString(chunk, "=test");
        }
        catch (const std::exception& error)
        {
            ADD_FAILURE() << error.what();
            lua_settop(processor->GetLuaManager()->GetState(), 0);
        }
    }

    std::shared_ptr<qel::Engine> engine = std::make_shared<qel::Engine>("qel");
    qel::test::BlockDriver driver { 1 << 14, 48000.0f };
    qel::Synth* synth = nullptr;
    qel::Part* part = nullptr;
    qel::Program* program = nullptr;
    qel::Layer* layer = nullptr;
    qel::Layer* second = nullptr;
    qel::Keygroup* keygroup = nullptr;
    qel::SamplePlayer* oscillator = nullptr;
    qel::DAHDSR* envelope = nullptr;
    qel::ScriptProcessor* processor = nullptr;
};

// The checks' helpers, globals of the script under test: check compares, fails expects an error
// whose text starts with the given one, done raises every failed check at once.
const char* const kHarness = R"(
failures = {}
local function show(v) return type(v) == "userdata" and "userdata" or tostring(v) end
function check(label, got, want)
    if got ~= want then failures[#failures + 1] = label .. ": got " .. show(got) .. ", want " .. show(want) end
end
function fails(label, fn, want)
    local ok, message = pcall(fn)
    if ok then failures[#failures + 1] = label .. ": no error"
    elseif type(message) ~= "string" or message:sub(1, #want) ~= want then
        failures[#failures + 1] = label .. ": error " .. show(message) .. ", want " .. want
    end
end
function classOf(v) return getmetatable(v).__name end
function names(collection)
    local out = {}
    for i, e in ipairs(collection) do out[#out + 1] = i .. "=" .. (e and e.name or "nil") end
    return table.concat(out, ",")
end
function done()
    local text = table.concat(failures, "\n")
    failures = {}
    if text ~= "" then error(text, 0) end
end
)";

TEST(ElementApi, ClassesConstantsAndGlobals)
{
    ApiTree tree;
    tree.Connect("Amp To Gain");
    ASSERT_TRUE(tree.processor->SetScript(kHarness)) << tree.processor->GetErrorMessage();
    tree.Run(R"(
        local e = Event
        check("NoteOn", e.NoteOn, 144) check("NoteOff", e.NoteOff, 128) check("CC", e.ControlChange, 176)
        check("PC", e.ProgramChange, 192) check("bend", e.PitchBend, 224) check("poly", e.PolyAfterTouch, 160)
        check("at", e.AfterTouch, 208)
        check("api", __API_VERSION__, 20) check("script api", __SCRIPT_API_VERSION__, 20)
        check("System.deviceWidth", System.deviceWidth, 480) check("System.maxWidth", System.maxWidth, 480)
        check("System.defaultHeight", System.defaultHeight, 720) check("System.maxHeight", System.maxHeight, 720)
        check("System.device", System.device, "") check("System.platformName", System.platformName, "")

        check("Program", Program.name, "Program") check("Part", Part.name, "Part 1") check("Synth", Synth.name, "qel")
        check("Layer global", Layer, nil)
        check("this", this.type, "ScriptProcessor") check("this class", classOf(this), "Element")
        check("this == this", this == this, true) check("this == nil", this == nil, false)
        fails("two userdata of one element", function() return this == __ScriptProcessor end, "No such operator defined")
        fails("tostring", function() return tostring(this) end, "No such operator defined")
        fails("elements of two classes", function() return Program == Part end, "No such operator defined")
        fails("read-only name", function() this.name = "x" end, "property 'name' is read only")

        -- Each element presents itself under the class of its exact type.
        local kg = Program.layers[1].keygroups[1]
        local cases = { { Synth, "Synth" }, { Part, "Part" }, { Program, "Program" }, { Program.layers[1], "Layer" },
                        { kg, "Keygroup" }, { kg.oscillators[1], "SamplePlayer" }, { Part.inserts[1], "Element" },
                        { kg.mods[1], "Element" }, { kg.oscillators[1]:getParameterConnections("Gain")[1], "SignalConnection" } }
        for i, c in ipairs(cases) do check("class " .. i, classOf(c[1]), c[2]) end

        -- Parameter-id constants are the ids of the named parameters of each class.
        local function idOf(element, name)
            for _, d in pairs(element.parameterDefinitions) do if d.name == name then return d.id end end
        end
        -- The synth parameters, wherever an element of the tree binds them.
        local function synthId(name) return idOf(kg, name) or idOf(Part, name) or idOf(Program.layers[1], name) end
        local osc = kg.oscillators[1]
        for _, n in ipairs({ "Pan", "Gain", "Mute", "MidiMute", "Solo", "TransposeOctaves", "TransposeSemiTones", "ExclusiveGroup" }) do
            check("Keygroup." .. n, qel.Keygroup[n], synthId(n))
        end
        for _, n in ipairs({ "Pitch", "NoteTracking", "BaseNote", "Gain", "CoarseTune", "FineTune" }) do
            check("Oscillator." .. n, qel.Oscillator[n], idOf(osc, n))
            check("SamplePlayer." .. n, qel.SamplePlayer[n], qel.Oscillator[n])
        end
        check("SampleStart", qel.SamplePlayer.SampleStart, idOf(osc, "SampleStart"))
        check("SampleStartMillisecond", type(qel.SamplePlayer.SampleStartMillisecond), "number")
        check("two Gains differ", qel.Keygroup.Gain ~= qel.Oscillator.Gain, true)
        fails("no static", function() return qel.Layer.Gain end, "no static 'Gain' in class 'Layer'")
        fails("no static Event", function() return Event.Foo end, "no static 'Foo' in class 'Event'")
        check("interfaces", qel.HasAuxEffectsInterface ~= qel.HasInsertEffectsInterface, true)

        local m = qel.MidiEvent(0, 1, 144, 60, 100)
        check("midi channel", m.channel, 1) check("midi type", m.type, 144) check("midi status", m.status, 144)
        check("midi byte1", m.byte1, 60) check("midi byte2", m.byte2, 100) check("midi timestamp", m.timestamp, 0)
        check("7-bit data", qel.MidiEvent(0, 1, 144, 200, 100).byte1, 72)
        m.channel = 3 check("channel set", m.channel, 3) check("channel keeps type", m.type, 144)
        m.type = 0x80 check("type set", m.channel, 3) check("type set status", m.type, 128)
        fails("timestamp read only", function() m.timestamp = 5 end, "property 'timestamp' is read only")
        fails("four numbers", function() return qel.MidiEvent(0, 1, 144, 60) end, "No matching overload found, candidates:\n")
        done()
    )");

    lua_State* L = tree.processor->GetLuaManager()->GetState();
    lua_getglobal(L, "this");
    EXPECT_EQ(qel::ToElement(L, -1), tree.processor);
    lua_getglobal(L, "Event");
    EXPECT_EQ(qel::ToElement(L, -1), nullptr);
    lua_settop(L, 0);
}

TEST(ElementApi, ProcessorWithoutParentSeesNoAncestorsAndTheDeviceInfoItWasBuiltWith)
{
    ApiTree tree; // registers the hooks
    qel::ScriptProcessor::GlobalDeviceInfo info;
    info.width = 1024;
    info.height = 768;
    info.device = "iPad";
    qel::ScriptProcessor::SetGlobalDeviceInfo(info);
    auto lonely = std::make_shared<qel::ScriptProcessor>();
    lonely->apiVersion = 0;
    ASSERT_TRUE(lonely->SetScript(R"(
        assert(Synth == nil and Part == nil and Program == nil and Layer == nil)
        assert(__SCRIPT_API_VERSION__ == 0 and __API_VERSION__ == 20)
        assert(System.deviceWidth == 1024 and System.maxHeight == 768 and System.device == "iPad")
        assert(this.parent == nil)
    )")) << lonely->GetErrorMessage();
    qel::ScriptProcessor::SetGlobalDeviceInfo({});
}

TEST(ElementApi, TreeAccessAndCollections)
{
    ApiTree tree;
    ASSERT_TRUE(tree.processor->SetScript(kHarness)) << tree.processor->GetErrorMessage();
    tree.Run(R"(
        local layers = Program.layers
        check("#layers", #layers, 2) check("layers[1]", layers[1].name, "Layer 1") check("layers[2]", layers[2].name, "Layer 2")
        check("layers[0]", layers[0], nil) check("layers[-1]", layers[-1], nil) check("layers[3]", layers[3], nil)
        check("layers[1.7]", layers[1.7].name, "Layer 1")
        check("two reads", Program.layers ~= layers and #Program.layers == #layers, true)
        fails("text index", function() return layers["1"] end, "No matching overload found, candidates:\n")
        check("member by name", type(layers.__ipairs), "function")
        check("ipairs layers", names(layers), "1=Layer 1,2=Layer 2")
        local pairsSeen = 0
        for i, l in pairs(layers) do pairsSeen = pairsSeen + i end
        check("pairs layers", pairsSeen, 3)

        local inserts = Part.inserts
        check("#inserts", #inserts, 3) check("empty slot", inserts[2], nil)
        check("ipairs inserts", names(inserts), "1=FX A,2=nil,3=FX B")
        check("effect type", inserts[1].type, "StandInEffect") check("effect displayName", inserts[1].displayName, "")

        local l1 = layers[1]
        local kg = l1.keygroups[1]
        local osc = kg.oscillators[1]
        check("#keygroups", #l1.keygroups, 2) check("#oscillators", #kg.oscillators, 1)
        check("osc type", osc.type, "SamplePlayer") check("osc.keygroup", osc.keygroup.name, "Keygroup 1")
        check("kg.layer", kg.layer.name, "Layer 1") check("layer.program", l1.program.name, "Program")
        check("part.program", Part.program.name, "Program") check("program.part", Program.part.name, "Part 1")
        check("kg.program", kg.program, nil) check("layer.part", l1.part, nil) check("osc.layer", osc.layer, nil)
        check("parent", osc.parent.name, "Keygroup 1") check("root parent", Synth.parent.parent, nil)
        check("layer displayName", type(l1.displayName), "string")

        local children = kg.children
        check("children osc", children.Osc.name, "Osc") check("children env", children["Amp Env"].name, "Amp Env")
        local childCount = 0
        for _ in pairs(children) do childCount = childCount + 1 end
        check("children count", childCount, 3) -- Osc, Amp Env, Wobble (two sources of one name)
        check("osc children", next(osc.children), nil) -- its parameter holders are left out
        check("#mods", #kg.mods, 3) check("modulations keeps one Wobble", kg.modulations.Wobble.name, "Wobble")
        check("program modulations", next(Program.modulations), nil)
        check("event processor modulations", this.modulations, nil)

        check("Synth.parts", Synth.parts[1].name, "Part 1") check("#Synth.parts", #Synth.parts, 1)
        check("Part.parts", Part.parts, nil)
        check("#synthChildren", #Synth.synthChildren, 1) check("#sends", #Part.sends, 0) check("#auxs", #Part.auxs, 0)
        check("eventProcessors", Program.eventProcessors[1].type, "ScriptProcessor")

        local errors = {
            { function() return Program.keygroups end, "this Element doesn't have keygroups" },
            { function() return Part.layers end, "this Element doesn't have layers" },
            { function() return l1.oscillators end, "this Element doesn't have oscillators" },
            { function() return this.auxs end, "this Element doesn't have auxs" },
            { function() return this.inserts end, "this Element doesn't have inserts" },
            { function() return this.synthChildren end, "this Element doesn't have sub elements" },
            { function() return this.sends end, "this Element doesn't have sends" },
            { function() return kg.connections end, "this Element doesn't have connections" },
        }
        for i, c in ipairs(errors) do fails("error " .. i, c[1], "std::runtime_error: '" .. c[2] .. "'") end

        -- Kept for the second chunk: views that must follow the tree.
        keygroupsOfLayer1 = l1.keygroups
        layer2 = layers[2]
        keygroupsOfLayer2 = layer2.keygroups
        done()
    )");

    tree.layer->AddKeygroup(std::make_shared<qel::Keygroup>("Keygroup 3"));
    tree.program->RemoveLayer(*tree.second); // destroyed: nobody else holds it

    tree.Run(R"(
        check("live view grows", #keygroupsOfLayer1, 3)
        check("live view entry", keygroupsOfLayer1[3].name, "Keygroup 3")
        check("#layers after removal", #Program.layers, 1)
        check("deleted name", layer2.name, "") check("deleted type", layer2.type, "")
        check("deleted parent", layer2.parent, nil) check("deleted children", layer2.children, nil)
        check("deleted collection", #keygroupsOfLayer2, 0) check("deleted entry", keygroupsOfLayer2[1], nil)
        check("deleted loop", names(keygroupsOfLayer2), "")
        check("deleted numParams", layer2.numParams, nil) check("deleted getParameter", layer2:getParameter("Gain"), nil)
        check("deleted hasParameter", layer2:hasParameter("Gain"), false)
        check("deleted definitions", layer2.parameterDefinitions, nil)
        check("deleted connections", layer2:getParameterConnections("Gain"), nil)
        layer2:setParameter("Gain", 0.5)
        fails("deleted mods", function() return layer2.mods end, "std::runtime_error: 'this Element doesn't have modulations'")
        done()
    )");
}

TEST(ElementApi, ParametersByNameAndIdWithDeferredWritesAtTheNextBlock)
{
    ApiTree tree;
    const std::uint32_t gainId = tree.synth->GetParameterIdByName("Gain");
    qel::ParameterInfo<float>* gain = tree.synth->GetFloatParameterInfo(gainId);
    ASSERT_NE(gain, nullptr);
    const float before = gain->CallGetter(tree.synth->GetTemplateState());
    ASSERT_NE(before, 0.5f);

    // The main chunk runs before the script is ready: its write waits for the element's next block,
    // while reads answer the pending value at once.
    ASSERT_TRUE(tree.processor->SetScript(std::string(kHarness) + R"(
        Synth:setParameter("Gain", 0.5)
        mainChunkGain = Synth:getParameter("Gain")
        Program.layers[1].keygroups[1].oscillators[1]:setParameter("Reverse", true) -- takes script writes at once
    )")) << tree.processor->GetErrorMessage();
    const qel::ParameterInfo<bool>* reverse =
        tree.oscillator->GetBoolParameterInfo(tree.oscillator->GetParameterIdByName("Reverse"));
    ASSERT_NE(reverse, nullptr);
    EXPECT_FALSE(reverse->HasPendingValue());
    EXPECT_TRUE(reverse->CallGetter(tree.oscillator->GetTemplateState()));
    EXPECT_TRUE(gain->HasPendingValue());
    EXPECT_EQ(gain->CallGetter(tree.synth->GetTemplateState()), before);
    tree.driver.RenderBlock(*tree.engine, 256);
    EXPECT_FALSE(gain->HasPendingValue());
    EXPECT_EQ(gain->CallGetter(tree.synth->GetTemplateState()), 0.5f);

    // Once ready, writes reach the voice-template state at once.
    tree.Run(R"(
        check("main chunk read", mainChunkGain, 0.5)
        local kg = Program.layers[1].keygroups[1]
        Synth:setParameter(qel.Keygroup.Pan, 0.25)
        check("by id", Synth:getParameter(qel.Keygroup.Pan), 0.25)
        check("by name", Synth:getParameter("Pan"), 0.25)
        check("Volume is Gain", Synth:getParameter("Volume"), 0.5)
        check("hasParameter", kg:hasParameter("LatchTrigger"), true) check("hasParameter id", kg:hasParameter(qel.Keygroup.Pan), true)
        check("hasParameter unknown", kg:hasParameter("Nothing"), false) check("hasParameter table", kg:hasParameter({}), false)
        check("key 0", kg:getParameter(0), nil) check("key -3", kg:getParameter(-3), nil) check("unknown", kg:getParameter("Nothing"), nil)
        check("numParams", kg.numParams > 5, true)

        -- Kinds must match: a boolean never goes into a number, a number never into a bool or text.
        kg:setParameter("Pan", true) check("bool into float", kg:getParameter("Pan"), 0)
        kg:setParameter("LatchTrigger", 1) check("number into bool", kg:getParameter("LatchTrigger"), false)
        kg:setParameter("LatchTrigger", true) check("bool", kg:getParameter("LatchTrigger"), true)
        kg:setParameter("LowKey", 2.9) check("int drops the fraction", kg:getParameter("LowKey"), 2)
        kg:setParameter("LowKey", 300) check("int clamped", kg:getParameter("LowKey"), 127)
        kg:setParameter("DisplayName", "Soft") check("text", kg:getParameter("DisplayName"), "Soft")
        kg:setParameter("DisplayName", 3) check("number into text", kg:getParameter("DisplayName"), "Soft")

        -- Writes honour the range and the read-only flag.
        kg:setParameter("Pan", 5) check("clamped high", kg:getParameter("Pan"), 1)
        kg:setParameter("Pan", -5) check("clamped low", kg:getParameter("Pan"), -1)
        kg:setParameter("Pan", 0/0) check("NaN refused", kg:getParameter("Pan"), -1)
        local displayType = this:getParameter("DisplayType")
        this:setParameter("DisplayType", "Other") check("read-only", this:getParameter("DisplayType"), displayType)
        fails("arity", function() kg:setParameter("Pan") end, "No matching overload found, candidates:\n")

        local definitions = kg.parameterDefinitions
        local byName = {}
        for _, d in pairs(definitions) do byName[d.name] = d end
        check("float type", byName.Pan.type, "float") check("float min", byName.Pan.min, -1) check("float max", byName.Pan.max, 1)
        check("bool min", byName.LatchTrigger.min, false) check("bool max", byName.LatchTrigger.max, true)
        check("bool type", byName.LatchTrigger.type, "bool")
        check("int type", byName.LowKey.type, "int") check("int max", byName.LowKey.max, 127)
        check("string type", byName.DisplayName.type, "string") check("string min", byName.DisplayName.min, nil)
        check("string max", byName.DisplayName.max, nil)
        check("readOnly", definitions[1].readOnly ~= nil and definitions[1].serialize ~= nil, true)
        check("definition keys are positions", #definitions, kg.numParams)
        done()
    )");
}

TEST(ElementApi, ConnectionsAreListedAndChanged)
{
    ApiTree tree;
    tree.Connect("Amp To Gain");
    ASSERT_TRUE(tree.processor->SetScript(kHarness)) << tree.processor->GetErrorMessage();
    tree.Run(R"(
        local kg = Program.layers[1].keygroups[1]
        local osc = kg.oscillators[1]
        local onGain = osc:getParameterConnections("Gain")
        check("#onGain", #onGain, 1) check("connection name", onGain[1].name, "Amp To Gain")
        check("unmodulated", Program.layers[1].keygroups[2].oscillators[1]:getParameterConnections("Gain"), nil)
        check("unknown key", osc:getParameterConnections("Nothing"), nil)

        local env = kg.children["Amp Env"]
        envConnections = env.connections
        check("#connections", #envConnections, 1) check("source side", envConnections[1].name, "Amp To Gain")
        local ratio = onGain[1]:getParameter("Ratio")
        onGain[1]:setParameter("Ratio", 0.25)
        check("ratio changed", envConnections[1]:getParameter("Ratio"), 0.25)
        check("ratio was", ratio ~= 0.25, true)
        done()
    )");
    tree.Connect("Second");
    tree.Run(R"(
        check("live connections", #envConnections, 2)
        check("names", names(envConnections), "1=Amp To Gain,2=Second")
        check("#onGain", #Program.layers[1].keygroups[1].oscillators[1]:getParameterConnections("Gain"), 2)
        done()
    )");
}

TEST(ElementApi, MembersInsideTheBlockAllocateNothingOutsideTheScriptsPool)
{
    ApiTree tree;
    // A script thread that walks the tree and writes a parameter every millisecond of audio.
    ASSERT_TRUE(tree.processor->SetScript(R"(
        apiRounds = 0
        function onInit()
            while true do
                local kg = Program.layers[1].keygroups[1]
                kg:setParameter("Pan", kg:getParameter("Pan") == 0.5 and -0.5 or 0.5)
                for _, l in ipairs(Program.layers) do
                    for _, k in ipairs(l.keygroups) do local _ = k.name .. #k.oscillators end
                end
                local _ = kg.children, Part.inserts[1], kg.mods[1].parent, Synth:hasParameter("Volume")
                apiRounds = apiRounds + 1
                wait(1)
            end
        end
    )")) << tree.processor->GetErrorMessage();
    for (int block = 0; block < 20; ++block) // warm-up: the pool and the lists reach their size
        tree.driver.RenderBlock(*tree.engine, 256);

    lua_State* L = tree.processor->GetLuaManager()->GetState();
    lua_getglobal(L, "apiRounds");
    const lua_Number before = lua_tonumber(L, -1);
    lua_pop(L, 1);
    {
        qel::test::ScopedAllocationCounter counter;
        for (int block = 0; block < 50; ++block)
            tree.driver.RenderBlock(*tree.engine, 256);
        EXPECT_EQ(counter.GetCount(), 0u);
    }
    EXPECT_FALSE(tree.processor->HasError()) << tree.processor->GetErrorMessage();
    lua_getglobal(L, "apiRounds");
    EXPECT_GT(lua_tonumber(L, -1), before + 200); // about five rounds per block
    lua_pop(L, 1);
}

// Scripts see a name-only face instead of a binding metatable: no metamethod to call by hand, no
// member function to call on a value of another kind.
TEST(ElementApi, ScriptsCannotReachTheBindingsMetamethods)
{
    ApiTree tree;
    ASSERT_TRUE(tree.processor->SetScript(kHarness)) << tree.processor->GetErrorMessage();
    tree.Run(R"(
        local event = qel.MidiEvent(0, 1, 144, 60, 100)
        for label, v in pairs({ element = this, collection = Program.layers, object = event }) do
            check(label .. " __gc", getmetatable(v).__gc, nil)
            check(label .. " __index", getmetatable(v).__index, nil)
            check(label .. " metatable fixed", pcall(setmetatable, v, {}), false)
        end
        check("collection face", getmetatable(Program.layers).__name, "Layers")
        check("object face", getmetatable(event).__name, "MidiEvent")
        local len, at = Program.layers.__len, Program.layers.__index
        fails("collection member on an element", function() return len(this) end, "No matching overload found")
        fails("collection member on a number", function() return at(1, 1) end, "No matching overload found")
        fails("collection member on an event", function() return len(event) end, "No matching overload found")
        check("collection still works", #Program.layers, 2)
        done()
    )");
}

// The finalizers themselves, reached through the C API as only the collector can: each releases
// its value once, refuses a value of another kind, and the value left behind raises Lua errors
// or answers as a value that is gone, never touching freed memory.
TEST(ElementApi, FinalizersReleaseOnceAndRefuseOtherValues)
{
    struct Case
    {
        const char* name;
        const char* make;
        const char* use;
        const char* error; // empty: the use must succeed
    };
    for (const Case c : {
             Case { "element", "return this", "return v.name == '' and v.parent == nil", "" },
             Case { "collection", "return Program.layers", "return #v == 0 and v[1] == nil", "" },
             Case { "owned object", "return qel.MidiEvent(0, 1, 144, 60, 100)", "return v.byte1",
                    "No matching overload found" },
         })
    {
        SCOPED_TRACE(c.name);
        ApiTree tree;
        ASSERT_TRUE(tree.processor->SetScript(kHarness)) << tree.processor->GetErrorMessage();
        lua_State* L = tree.processor->GetLuaManager()->GetState();
        lua_settop(L, 0);
        ASSERT_EQ(luaL_loadstring(L, c.make), 0);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
        ASSERT_TRUE(lua_getmetatable(L, 1));
        lua_getfield(L, 2, "__gc");
        for (int call = 0; call < 2; ++call)
        {
            lua_pushvalue(L, 3);
            lua_pushvalue(L, 1);
            EXPECT_EQ(lua_pcall(L, 1, 0, 0), 0) << lua_tostring(L, -1);
        }
        for (const char* other : { "return 1", "return {}", "return Event", "return Program.layers",
                                   "return qel.MidiEvent(0, 1, 144, 60, 100)", "return this" })
        {
            lua_pushvalue(L, 3);
            ASSERT_EQ(luaL_loadstring(L, other), 0);
            ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
            bool sameKind = lua_rawequal(L, -1, 1) != 0;
            if (! sameKind && lua_getmetatable(L, -1))
            {
                sameKind = lua_rawequal(L, -1, 2) != 0;
                lua_pop(L, 1);
            }
            if (! sameKind)
            {
                EXPECT_NE(lua_pcall(L, 1, 0, 0), 0) << other;
            }
            lua_settop(L, 3);
        }
        ASSERT_EQ(luaL_loadstring(L, (std::string("local v = ...\n") + c.use).c_str()), 0);
        lua_pushvalue(L, 1);
        const int status = lua_pcall(L, 1, 1, 0);
        if (c.error[0] == 0)
        {
            EXPECT_EQ(status, 0) << lua_tostring(L, -1);
            EXPECT_TRUE(lua_toboolean(L, -1));
        }
        else
        {
            EXPECT_NE(status, 0);
            EXPECT_NE(std::string(lua_tostring(L, -1)).find(c.error), std::string::npos) << lua_tostring(L, -1);
        }
        lua_settop(L, 0);
    }
}

} // namespace
