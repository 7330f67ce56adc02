/*
 * Defines element classes for tests whose parameters, states and XML round trip can be inspected
 * from outside. A single registration pass yields the parameter ids, and each constructor then
 * looks up those descriptions, binds them to its own accessors and sets start values. Parameter
 * values live either in state objects or directly in the element, and the accessor signatures show
 * which. The node keeps raw pointers to its sources and processors in saving order, beside the
 * child list that receives the owning pointers. While an XmlTestTypes object lives, new
 * connections and mappers are the test versions, and these record calls or fail on request.
 */
#include "XmlTestElements.h"

#include <cmath>
#include <mutex>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementXmlCreators.h"
#include "engine/element/ElementXmlSections.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel::test
{

namespace
{
using Access = ParameterAccess;
using Scope = ParameterScope;

// Takes the unit after the default value, whereas the description's constructor wants it before,
// so arguments must not be copied across unchanged. The defaults give a writable, state-level
// parameter at rate 32.
ParameterDescription<float> Float(const char* name, float min, float max, float defaultValue,
                                  ParameterUnit unit = ParameterUnit::Generic, Access access = Access::ReadWrite,
                                  Scope scope = Scope::State, std::int32_t rate = 32)
{
    return ParameterDescription<float>(name, min, max, unit, 0, nullptr, access, scope, defaultValue, rate);
}

// Used after XmlIds::Get() in the constructors, because the lookups there are dereferenced without
// a check and need the descriptions to be registered already.
const ParameterRegistry& Registry()
{
    return ParameterRegistry::GetInstance();
}
} // namespace

const XmlIds& XmlIds::Get()
{
    // A function-local static is initialized once, even if several threads arrive together. Later
    // calls return the same ids and register nothing again.
    static const XmlIds ids = [] {
        ParameterRegistry& r = ParameterRegistry::GetInstance();
        XmlIds i {};

        ParameterDescription<bool> sync("SyncToHost", false);
        // Must come before RegisterBool, which is handed the finished description. The same order
        // holds for scratch and ratio below.
        sync.SetFlag(ParameterFlags::Modulatable, false);
        i.syncToHost = r.RegisterBool(sync);
        i.gain = r.RegisterFloat(Float("Gain", 0.0f, 1.0f, 0.5f));
        // The minimum lies above the maximum on purpose: this pair marks a parameter without a
        // range. Reported, Ratio, Min and Max use the same form.
        i.offset = r.RegisterFloat(Float("Offset", 1.0f, 0.0f, 0.0f));
        i.time = r.RegisterFloat(Float("Time", 0.0f, 10.0f, 1.0f, ParameterUnit::SyncSeconds));
        // The last argument replaces the usual rate of 32 with 1, which makes the modulation per
        // frame. Unit, access and scope are spelled out only to reach it.
        i.glide = r.RegisterFloat(Float("Glide", 0.0f, 100.0f, 0.0f, ParameterUnit::Generic, Access::ReadWrite,
                                        Scope::State, 1));
        // The int description takes its default first, then the limits: 4 is the default and 0 to
        // 16 the range. Float() above has the limits first, so the two orders are easily confused.
        i.steps = r.RegisterInt(ParameterDescription<int>("Steps", 4, 0, 16, ParameterUnit::Generic));
        i.enabled = r.RegisterBool(ParameterDescription<bool>("Enabled", true));
        i.label = r.RegisterString(ParameterDescription<String>("Label", "none"));
        i.level = r.RegisterFloat(Float("Level", 0.0f, 10.0f, 1.0f, ParameterUnit::Generic, Access::ReadWrite,
                                        Scope::Element));
        // Read-only here goes with the null setter that XmlNode passes for this parameter. Change
        // both together.
        i.reported = r.RegisterFloat(Float("Reported", 1.0f, 0.0f, 0.0f, ParameterUnit::Generic, Access::ReadOnly,
                                           Scope::Element));
        ParameterDescription<float> scratch = Float("Scratch", 0.0f, 1.0f, 0.0f);
        // Clears two flags in one call, so the value is neither saved nor modulatable.
        scratch.SetFlag(ParameterFlags::Saved | ParameterFlags::Modulatable, false);
        i.scratch = r.RegisterFloat(scratch);

        i.rate = r.RegisterFloat(Float("Rate", 0.01f, 100.0f, 1.0f));
        i.shape = r.RegisterInt(ParameterDescription<int>("Shape", 0, 0, 3, ParameterUnit::Generic));
        i.transpose = r.RegisterInt(ParameterDescription<int>("Transpose", 0, -24, 24, ParameterUnit::SemiTones));
        i.amount = r.RegisterFloat(Float("Amount", 0.0f, 1.0f, 0.0f));

        // The route's parameters, in the order of its attributes.
        ParameterDescription<float> ratio = Float("Ratio", 1.0f, 0.0f, 1.0f);
        ratio.SetModulationMapper(std::make_shared<DummyMapper>(1.0f, 0.0f));
        ratio.SetVoiceCombination(VoiceCombination::Multiply);
        ratio.SetFlag(ParameterFlags::Bounded, false);
        i.ratio = r.RegisterFloat(ratio);
        i.source = r.RegisterString(ParameterDescription<String>("Source", "???????", Access::ReadOnly, Scope::Element));
        i.destination = r.RegisterString(
            ParameterDescription<String>("Destination", "???????", Access::ReadOnly, Scope::Element));
        i.mapper = r.RegisterString(ParameterDescription<String>("Mapper", "", Access::ReadWrite, Scope::Element));
        i.connectionMode = r.RegisterInt(ParameterDescription<int>("ConnectionMode", 0, 0, 1, ParameterUnit::Generic, 0,
                                                                   Access::ReadOnly, Scope::Element));
        i.bypass = r.RegisterBool(ParameterDescription<bool>("Bypass", false, Access::ReadWrite, Scope::Element));
        i.inverted = r.RegisterBool(ParameterDescription<bool>("Inverted", false, Access::ReadWrite, Scope::Element));
        // A second description named "Offset", this time with a real range of 0 to 1. Its id has a
        // field of its own because the node's offset has no range; use connectionOffset for routes
        // and offset for nodes.
        i.connectionOffset = r.RegisterFloat(Float("Offset", 0.0f, 1.0f, 0.0f));

        i.min = r.RegisterFloat(Float("Min", 1.0f, 0.0f, -1.0f, ParameterUnit::Generic, Access::ReadWrite, Scope::Element));
        i.max = r.RegisterFloat(Float("Max", 1.0f, 0.0f, 1.0f, ParameterUnit::Generic, Access::ReadWrite, Scope::Element));
        i.integer = r.RegisterBool(ParameterDescription<bool>("Integer", false, Access::ReadWrite, Scope::Element));
        i.discrete = r.RegisterBool(ParameterDescription<bool>("Discrete", false, Access::ReadWrite, Scope::Element));
        i.displayName = r.RegisterString(ParameterDescription<String>("DisplayName", "", Access::ReadWrite, Scope::Element));
        return i;
    }();
    return ids;
}

//==================================================================================================
// XmlSource

XmlSource::XmlSource(const String& name) : Element("XmlTestSource", name)
{
    // Two separate objects of the same type. The accessors take State&, so both must be this
    // class's own State and not a plain ElementState.
    SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
    const XmlIds& ids = XmlIds::Get();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*Registry().FindFloat(ids.rate), *this, &XmlSource::SetRate, &XmlSource::GetRate));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*Registry().FindInt(ids.shape), *this, &XmlSource::SetShape, &XmlSource::GetShape));
    // AddParameters takes its lists by type in the order float, bool, int, String. The empty
    // braces hold the place of the missing bools.
    AddParameters("XmlTestSource", std::move(floats), {}, std::move(ints));
    // A new State has a rate of 0, which is below the allowed minimum of 0.01, so the registered
    // default is set here. Shape needs no such step, as its default is 0 as well.
    SetFloatParameter(ids.rate, 1.0f);
}

//==================================================================================================
// XmlEventProcessor

XmlEventProcessor::XmlEventProcessor(const String& name) : EventProcessor("XmlTestEventProcessor", name)
{
    // Shared() casts the shared state to State without a check, which holds only because State
    // objects are installed here.
    SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
    const XmlIds& ids = XmlIds::Get();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*Registry().FindFloat(ids.amount), *this, &XmlEventProcessor::SetAmount,
                                       &XmlEventProcessor::GetAmount));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*Registry().FindInt(ids.transpose), *this, &XmlEventProcessor::SetTranspose,
                                     &XmlEventProcessor::GetTranspose));
    // No start values follow, because the zeros in a new State already equal the registered
    // defaults of both parameters.
    AddParameters("XmlTestEventProcessor", std::move(floats), {}, std::move(ints));
}

// Leaves the events untouched and only records. amountSeen starts at -1, outside the parameter's
// range of 0 to 1, so a test can tell "never ran" from "ran with amount 0".
void XmlEventProcessor::ProcessEventBlock(RenderContext&, EventBuffer&, std::uint32_t) noexcept
{
    ++blocks;
    amountSeen = Shared().amount;
}

void XmlEventProcessor::SetTransportChanged(EventProcessorState&) noexcept
{
    ++transportChanges;
}

//==================================================================================================
// XmlNode

XmlNode::XmlNode(const String& name) : Element("XmlTestNode", name)
{
    // Template() and Shared() cast to NodeState without a check, so both objects must be of that
    // type.
    SetStates(std::make_unique<NodeState>(*this), std::make_unique<NodeState>(*this));
    const XmlIds& ids = XmlIds::Get();
    const ParameterRegistry& r = Registry();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*r.FindFloat(ids.gain), *this, &XmlNode::SetGain, &XmlNode::GetGain));
    floats.push_back(MakeParameterInfo(*r.FindFloat(ids.offset), *this, &XmlNode::SetOffset, &XmlNode::GetOffset));
    floats.push_back(MakeParameterInfo(*r.FindFloat(ids.time), *this, &XmlNode::SetTime, &XmlNode::GetTime));
    floats.push_back(MakeParameterInfo(*r.FindFloat(ids.glide), *this, &XmlNode::SetGlide, &XmlNode::GetGlide));
    // Level and Reported are bound to accessors without a state argument: their values are members
    // of the node itself, one per element, and are not part of a cloned NodeState.
    floats.push_back(MakeParameterInfo(*r.FindFloat(ids.level), *this, &XmlNode::SetLevel, &XmlNode::GetLevel));
    // No setter, so the value can be read and saved but not assigned through the parameter. Tests
    // change the public member instead.
    floats.push_back(MakeParameterInfo(*r.FindFloat(ids.reported), *this, nullptr, &XmlNode::GetReported));
    floats.push_back(MakeParameterInfo(*r.FindFloat(ids.scratch), *this, &XmlNode::SetScratch, &XmlNode::GetScratch));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*r.FindBool(ids.syncToHost), *this, &XmlNode::SetSync, &XmlNode::GetSync));
    bools.push_back(MakeParameterInfo(*r.FindBool(ids.enabled), *this, &XmlNode::SetEnabled, &XmlNode::GetEnabled));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*r.FindInt(ids.steps), *this, &XmlNode::SetSteps, &XmlNode::GetSteps));
    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*r.FindString(ids.label), *this, &XmlNode::SetLabel, &XmlNode::GetLabel));
    AddParameters("XmlTestNode", std::move(floats), std::move(bools), std::move(ints), std::move(strings));

    // Start from the defaults, as element constructors do.
    SetFloatParameter(ids.gain, 0.5f);
    // Only parameters whose default differs from the initial NodeState value are set. Offset,
    // glide, scratch and syncToHost already start at 0 or false, and level gets its 1 from the
    // member initializer. A new parameter with another default needs a line here.
    SetFloatParameter(ids.time, 1.0f);
    SetIntParameter(ids.steps, 4);
    SetBoolParameter(ids.enabled, true);
    SetStringParameter(ids.label, "none");
    // Must stay last, so that setting the start values does not leave a new node looking modified.
    ClearModifiedFlag();
}

// Needs a non-null source. The reference is taken before the move empties the pointer, and the
// list entry is a plain pointer that does not keep the source alive, so whoever removes the child
// must erase the entry too.
XmlSource& XmlNode::AddSource(std::shared_ptr<XmlSource> source)
{
    XmlSource& added = *source;
    sources.push_back(&added);
    InsertChildSorted(std::move(source));
    return added;
}

void XmlNode::AddEventProcessor(std::shared_ptr<EventProcessor> processor)
{
    // Recorded even when null, because the position in this list is the slot number. Adding A,
    // nullptr, B gives three entries with slot 1 empty, while only A and B become children.
    processors.push_back(processor.get());
    if (processor != nullptr)
    {
        // An unnamed processor gets its generated name before it is inserted, so it never enters
        // the child list without one.
        if (processor->GetName().IsEmpty())
            processor->SetName(MakeUniqueChildName("EventProcessor", 0));
        InsertChildSorted(std::move(processor));
    }
}

// Removes the explicit sources and leaves implicit ones in place. The cast relies on the list
// holding nothing but XmlSource objects, which is what AddSource puts there.
void XmlNode::ClearSources()
{
    // Walks a copy, since the loop erases from the real list and would otherwise invalidate its
    // own iterators.
    for (Element* source : std::vector<Element*>(sources))
        if (! static_cast<XmlSource*>(source)->implicit)
        {
            // The entry goes before the child does, so the list never holds a pointer to a source
            // that RemoveChild may have destroyed.
            std::erase(sources, source);
            RemoveChild(*source);
        }
}

// Empties the list first and then removes the children from a copy, so no dangling slot is visible
// during removal. Empty slots have no child and are skipped.
void XmlNode::ClearEventProcessors()
{
    const std::vector<EventProcessor*> old = processors;
    processors.clear();
    for (EventProcessor* processor : old)
        if (processor != nullptr)
            RemoveChild(*processor);
}

void XmlNode::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    // Set before the base call, which receives it by reference. This number is what a later load
    // should hand to ReadProperties.
    version = 3;
    Element::WriteProperties(xml, version);
}

bool XmlNode::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    // Recorded before the base call, so the version is known even when reading fails. The initial
    // -100 means that no read took place.
    versionRead = version;
    return Element::ReadProperties(xml, version);
}

// The base call comes first because it appends this node's element to the parent.
// LastChildElement() then finds that element, and both sections are written inside it.
void XmlNode::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    Element::SaveToXml(parent, context);
    tinyxml2::XMLElement& xml = *parent.LastChildElement();
    // The predicate tells the section writer which sources are implicit, so that it can leave them
    // out.
    ElementXmlSections::SaveControlSignalSources(
        xml, sources, [](const Element& e) { return static_cast<const XmlSource&>(e).implicit; }, context);
    // The list is passed with its null entries, so the writer sees the empty slots and their
    // positions.
    ElementXmlSections::SaveEventProcessors(xml, processors, context);
}

// Loads the base element first, then the sections, either all at once for the legacy layout or
// sources before processors. When the base load fails, it returns at once: the explicit sources
// are already gone by then, but the processors have not been cleared.
bool XmlNode::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    ClearSources();
    bool ok = Element::LoadFromXml(xml, context, version);
    if (! ok)
        return false;

    // Guards addSource below, whose static cast is valid only for elements that passed this test.
    const auto isSource = [](const Element& e) { return dynamic_cast<const XmlSource*>(&e) != nullptr; };
    const auto addSource = [this](ElementPtr e) { AddSource(std::static_pointer_cast<XmlSource>(std::move(e))); };
    const auto addProcessor = [this](std::shared_ptr<EventProcessor> p) { AddEventProcessor(std::move(p)); };

    // In the legacy layout one call sorts out both kinds of children, using the same callbacks as
    // the separate sections.
    if (version == ElementLoadContext::legacyLayout)
        return ElementXmlSections::LoadLegacyChildren(xml, context, isSource, addSource, addProcessor) && ok;

    ClearSources();
    // The load stands to the left of && so that it runs whatever ok holds. If the sources fail, ok
    // becomes false, the processors are still loaded, and the method returns false at the end.
    ok = ElementXmlSections::LoadControlSignalSources(xml, context, version, isSource, addSource) && ok;
    ClearEventProcessors();
    ok = ElementXmlSections::LoadEventProcessors(xml, context, version, addProcessor) && ok;
    return ok;
}

//==================================================================================================
// TestConnection

TestConnection::TestConnection(ElementParamEnvelope& holder, const ConnectionRequest& request)
    : ParameterConnection("SignalConnection", request.name, holder, request.mode, request.persistent),
      sourcePath(request.sourcePath), mapperName(request.mapperName), inverted(request.inverted)
{
    // Must be this class's State, as Template() and the ratio and offset accessors depend on it.
    SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
    const XmlIds& ids = XmlIds::Get();
    const ParameterRegistry& r = Registry();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*r.FindFloat(ids.ratio), *this, &TestConnection::SetRatio, &TestConnection::GetRatio));
    // The offset parameter exists only on an edition connection. On others its id is not bound, so
    // code that sets it must check first. WriteProperties makes the same distinction.
    if (IsEdition())
        floats.push_back(MakeParameterInfo(*r.FindFloat(ids.connectionOffset), *this, &TestConnection::SetOffset,
                                           &TestConnection::GetOffset));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*r.FindBool(ids.bypass), *this, &TestConnection::SetBypass, &TestConnection::GetBypass));
    bools.push_back(MakeParameterInfo(*r.FindBool(ids.inverted), *this, &TestConnection::SetInverted,
                                      &TestConnection::GetInverted));
    ParameterInfoList<int> ints;
    // Mode, source and destination have no setters: they are fixed by the request or the holder,
    // in line with their read-only descriptions.
    ints.push_back(MakeParameterInfo(*r.FindInt(ids.connectionMode), *this, nullptr, &TestConnection::GetMode));
    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*r.FindString(ids.source), *this, nullptr, &TestConnection::GetSourcePath));
    strings.push_back(MakeParameterInfo(*r.FindString(ids.destination), *this, nullptr, &TestConnection::GetDestination));
    strings.push_back(MakeParameterInfo(*r.FindString(ids.mapper), *this, &TestConnection::SetMapperName,
                                        &TestConnection::GetMapperName));
    AddParameters("SignalConnection", std::move(floats), std::move(bools), std::move(ints), std::move(strings));

    // Has to follow AddParameters, which makes the id known to this element. It replaces the 1
    // that a new State starts with.
    SetFloatParameter(ids.ratio, request.ratio);
    // Records whether the creating thread held the holder's lock at this moment, so a test can
    // check how the creator was called.
    lockHeldWhenCreated = holder.GetLock().IsHeldByCurrentThread();
}

// Counts each call, including those that find nothing to do. A source once found is kept, while a
// failed lookup or a holder without an owner leaves it null, so the next call tries again. The
// argument is ignored and no lock is taken here.
void TestConnection::Resolve(bool)
{
    ++resolved;
    if (source == nullptr)
        if (Element* owner = GetHolder().GetOwner())
            source = owner->FindElement(sourcePath);
}

void TestConnection::ResolveReferences()
{
    // The base class resolves first. The call below also raises the resolved counter, which tests
    // that count calls must allow for.
    Element::ResolveReferences();
    Resolve(false);
}

void TestConnection::TriggerVoice(RenderContext& context, const RenderEvent& event, std::uint32_t startOffset)
{
    // Logged before the base call, so the log shows the order in which routes were called. The
    // other two voice methods do the same.
    VoiceLog().push_back("trigger " + GetName().ToStdString());
    ParameterConnection::TriggerVoice(context, event, startOffset);
}

void TestConnection::RetriggerVoice(RenderContext& context, const RenderEvent& event)
{
    VoiceLog().push_back("retrigger " + GetName().ToStdString());
    ParameterConnection::RetriggerVoice(context, event);
}

void TestConnection::ReleaseVoice(RenderContext& context, const RenderEvent& event)
{
    VoiceLog().push_back("release " + GetName().ToStdString());
    ParameterConnection::ReleaseVoice(context, event);
}

// Adds the plain contribution; ratio, inverted and bypass play no part. With a contribution of
// 0.25 and 32 values, a constant state has only valueBuffer[0] raised, while a varying one has all
// 32 raised.
void TestConnection::ApplyModulation(RenderContext&, ElementParamEnvelopeState& state, std::uint32_t numValues) noexcept
{
    // Leaves before the changed flag is touched, so a route without a contribution does not make
    // the block look modulated.
    if (contribution == 0.0f)
        return;

    for (std::uint32_t i = 0; i < (state.constant ? 1u : numValues); ++i)
        state.valueBuffer[i] += contribution;
    state.changed = true;
}

void TestConnection::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    // Only an edition connection states version 1. Otherwise the caller's value passes through
    // unchanged.
    if (IsEdition())
        version = 1;
    Element::WriteProperties(xml, version);
}

void TestConnection::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    Element::SaveToXml(parent, context);
    // The base call has just appended this connection's element, so it is the parent's last child.
    // Setting the attribute earlier would hit a sibling or a null pointer.
    parent.LastChildElement()->SetAttribute("Name", GetName().CStr());
}

// One list shared by all routes for the whole process. Nothing here empties it, so a test must
// clear it before comparing entries.
std::vector<std::string>& TestConnection::VoiceLog()
{
    static std::vector<std::string> log;
    return log;
}

//==================================================================================================
// TestMapper

TestMapper::TestMapper(const String& name) : Element("ControlSignalMapper", name), displayName(name)
{
    // A plain ElementState is enough, because all five parameters are stored in the mapper itself
    // and their accessors take no state.
    SetStates(std::make_unique<ElementState>(*this), std::make_unique<ElementState>(*this));
    const XmlIds& ids = XmlIds::Get();
    const ParameterRegistry& r = Registry();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*r.FindFloat(ids.min), *this, &TestMapper::SetMin, &TestMapper::GetMin));
    floats.push_back(MakeParameterInfo(*r.FindFloat(ids.max), *this, &TestMapper::SetMax, &TestMapper::GetMax));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*r.FindBool(ids.integer), *this, &TestMapper::SetInteger, &TestMapper::GetInteger));
    bools.push_back(MakeParameterInfo(*r.FindBool(ids.discrete), *this, &TestMapper::SetDiscrete, &TestMapper::GetDiscrete));
    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*r.FindString(ids.displayName), *this, &TestMapper::SetDisplayName,
                                        &TestMapper::GetDisplayName));
    AddParameters("ControlSignalMapper", std::move(floats), std::move(bools), {}, std::move(strings));
}

// Writes the points as one text node, separated by single spaces, after whatever the base class
// wrote. ReadProperties splits at the same space, so the separator must match in both.
void TestMapper::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    Element::SaveToXml(parent, context);
    String text;
    for (const float p : points)
        text = text + String::Number(p) + " ";
    parent.LastChildElement()->InsertNewText(text.Trimmed().CStr());
}

bool TestMapper::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    // Checked before anything is read, so a failing mapper keeps its old values. This name is the
    // only input that makes the method return false.
    if (String(xml.Attribute("Name")) == "Broken")
        return false;

    Element::ReadProperties(xml, version);
    // Runs after the base read, so a display name from the XML wins and the element's name only
    // fills a gap.
    if (displayName.IsEmpty())
        displayName = GetName();

    // The first text child, as the engine's mapper reads it (child elements are written before
    // it); a text without a single number leaves the table as it was.
    const char* text = nullptr;
    // The second condition ends the loop at the first text node; later ones are ignored.
    for (const tinyxml2::XMLNode* node = xml.FirstChild(); node != nullptr && text == nullptr; node = node->NextSibling())
        if (const tinyxml2::XMLText* found = node->ToText())
            text = found->Value();
    if (text != nullptr)
    {
        std::vector<float> read;
        for (const String& part : String(text).Trimmed().Split(' '))
        {
            bool ok = false;
            const float point = part.ToFloat(&ok);
            // Parts that are not numbers, or are infinite or NaN, are dropped one by one without
            // failing the load: "0 x 1" gives the two points 0 and 1.
            if (ok && std::isfinite(point))
                read.push_back(point);
        }
        if (! read.empty())
            points = std::move(read);
    }
    return true;
}

//==================================================================================================

XmlTestTypes::XmlTestTypes()
    : previousConnectionCreator(ElementParamEnvelope::GetConnectionCreator()),
      previousMapperCreator(GetMapperCreator())
{
    // The factory entries are made once per process and stay after this object ends, so a second
    // XmlTestTypes object does not register the names again. The two creators below are installed
    // each time.
    static std::once_flag once;
    std::call_once(once, [] {
        ElementFactory& factory = ElementFactory::Instance();
        factory.Register({ "XmlTestSource", "XmlTestSource",
                           [](const String&) -> std::shared_ptr<Element> { return std::make_shared<XmlSource>(); }, 1,
                           10, 0 });
        factory.Register({ "XmlTestEventProcessor", "XmlTestEventProcessor",
                           [](const String&) -> std::shared_ptr<Element> { return std::make_shared<XmlEventProcessor>(); },
                           2, 10, 0 });
        factory.Register({ "XmlTestNode", "XmlTestNode",
                           [](const String&) -> std::shared_ptr<Element> { return std::make_shared<XmlNode>(); }, 6, 10,
                           0 });
    });

    // The former creators were saved in the initializer list, before this replacement, which is
    // what lets the destructor put them back.
    ElementParamEnvelope::SetConnectionCreator(
        [](ElementParamEnvelope& holder, const ConnectionRequest& request) -> std::unique_ptr<ParameterConnection> {
            return std::make_unique<TestConnection>(holder, request);
        });
    // The creator type is a plain function pointer, so this lambda cannot capture anything.
    SetMapperCreator([]() -> std::unique_ptr<Element> { return std::make_unique<TestMapper>(); });
}

// Objects of this class must end in reverse order of creation. If A is made before B but ends
// first, B's destructor later puts A's creators back and they stay installed. Nested scopes give
// the right order by themselves.
XmlTestTypes::~XmlTestTypes()
{
    ElementParamEnvelope::SetConnectionCreator(previousConnectionCreator);
    SetMapperCreator(previousMapperCreator);
}

} // namespace qel::test
