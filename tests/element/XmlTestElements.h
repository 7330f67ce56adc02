#pragma once

// Element types for the tests of voices, routes and element XML: a node with a parameter of every
// kind and XML sections of sources and event processors, a modulation source, an event
// processor, a route and a mapper. The route and mapper creators and the factory entries are
// installed by InstallXmlTestTypes; the factory entries use names of no built-in type.

#include <memory>
#include <string>
#include <tinyxml2.h>
#include <vector>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/Element.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementState.h"
#include "engine/element/EventProcessor.h"
#include "engine/element/ParameterConnection.h"

namespace qel::test
{

/** The ids of the test types' descriptions, registered once per test program. */
struct XmlIds
{
    // XmlTestNode
    std::uint32_t syncToHost; // bool "SyncToHost", saved
    std::uint32_t gain;       // float 0..1, default 0.5, modulatable
    std::uint32_t offset;     // float without range (1, 0), default 0, modulatable
    std::uint32_t time;       // float SyncSeconds 0..10, default 1, modulatable
    std::uint32_t glide;      // float 0..100 with per-frame modulation, default 0
    std::uint32_t steps;      // int 0..16, default 4, modulatable
    std::uint32_t enabled;    // bool, default true, modulatable
    std::uint32_t label;      // String, default "none"
    std::uint32_t level;      // float element-level 0..10, default 1, saved
    std::uint32_t reported;   // float read-only, saved: written, never read back
    std::uint32_t scratch;    // float, not saved
    // XmlTestSource
    std::uint32_t rate;  // float 0.01..100, default 1, modulatable
    std::uint32_t shape; // int 0..3, default 0
    // XmlTestEventProcessor
    std::uint32_t transpose; // int -24..24, default 0, modulatable
    std::uint32_t amount;    // float 0..1, default 0, modulatable
    // SignalConnection
    std::uint32_t ratio, source, destination, mapper, connectionMode, bypass, inverted, connectionOffset;
    // ControlSignalMapper
    std::uint32_t min, max, integer, discrete, displayName;

    static const XmlIds& Get();
};

//==================================================================================================

struct NodeState : ElementState
{
    using ElementState::ElementState;
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    bool syncToHost = false;
    float gain = 0.0f;
    float offset = 0.0f;
    float time = 0.0f;
    float glide = 0.0f;
    int steps = 0;
    bool enabled = false;
    String label;
    float scratch = 0.0f;
};

/** A modulation source of the tests ("XmlTestSource"). Implicit ones are never saved. */
class XmlSource : public Element
{
public:
    explicit XmlSource(const String& name = String());

    struct State : ElementState
    {
        using ElementState::ElementState;
        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
        float rate = 0.0f;
        int shape = 0;
    };

    bool implicit = false;

private:
    void SetRate(State& s, float v) { s.rate = v; }
    float GetRate(const State& s) const { return s.rate; }
    void SetShape(State& s, int v) { s.shape = v; }
    int GetShape(const State& s) const { return s.shape; }
};

/** An event processor of the tests ("XmlTestEventProcessor"): counts its hooks. */
class XmlEventProcessor : public EventProcessor
{
public:
    explicit XmlEventProcessor(const String& name = String());

    struct State : EventProcessorState
    {
        using EventProcessorState::EventProcessorState;
        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
        int transpose = 0;
        float amount = 0.0f;
    };

    [[nodiscard]] bool RunsWhenBypassed() const noexcept override { return runsWhenBypassed; }
    void ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override;
    void SetTransportChanged(EventProcessorState& state) noexcept override;

    [[nodiscard]] State& Shared() const { return static_cast<State&>(*GetSharedState()); }

    bool runsWhenBypassed = false;
    int blocks = 0;
    int transportChanges = 0;
    float amountSeen = -1.0f;

private:
    void SetTranspose(State& s, int v) { s.transpose = v; }
    int GetTranspose(const State& s) const { return s.transpose; }
    void SetAmount(State& s, float v) { s.amount = v; }
    float GetAmount(const State& s) const { return s.amount; }
};

/** A node of the tests ("XmlTestNode", version 3): one parameter of every kind and binding, and
    the processing element's XML sections of sources and event processors. */
class XmlNode : public Element
{
public:
    explicit XmlNode(const String& name = "Node");

    [[nodiscard]] NodeState& Template() const { return static_cast<NodeState&>(*GetTemplateState()); }
    [[nodiscard]] NodeState& Shared() const { return static_cast<NodeState&>(*GetSharedState()); }

    XmlSource& AddSource(std::shared_ptr<XmlSource> source);
    void AddEventProcessor(std::shared_ptr<EventProcessor> processor); // nullptr: an empty slot

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    std::vector<Element*> sources;
    std::vector<EventProcessor*> processors;
    int versionRead = -100; // the version ReadProperties received
    float level = 1.0f;
    float reported = 7.5f;

private:
    void ClearSources();
    void ClearEventProcessors();

    void SetSync(NodeState& s, bool v) { s.syncToHost = v; }
    bool GetSync(const NodeState& s) const { return s.syncToHost; }
    void SetGain(NodeState& s, float v) { s.gain = v; }
    float GetGain(const NodeState& s) const { return s.gain; }
    void SetOffset(NodeState& s, float v) { s.offset = v; }
    float GetOffset(const NodeState& s) const { return s.offset; }
    void SetTime(NodeState& s, float v) { s.time = v; }
    float GetTime(const NodeState& s) const { return s.time; }
    void SetGlide(NodeState& s, float v) { s.glide = v; }
    float GetGlide(const NodeState& s) const { return s.glide; }
    void SetSteps(NodeState& s, int v) { s.steps = v; }
    int GetSteps(const NodeState& s) const { return s.steps; }
    void SetEnabled(NodeState& s, bool v) { s.enabled = v; }
    bool GetEnabled(const NodeState& s) const { return s.enabled; }
    void SetLabel(NodeState& s, const String& v) { s.label = v; }
    String GetLabel(const NodeState& s) const { return s.label; }
    void SetLevel(float v) { level = v; }
    float GetLevel() const { return level; }
    float GetReported() const { return reported; }
    void SetScratch(NodeState& s, float v) { s.scratch = v; }
    float GetScratch(const NodeState& s) const { return s.scratch; }
};

//==================================================================================================

/** A route of the tests ("SignalConnection"), made by the creator InstallXmlTestTypes installs.
    Its source is looked up from the holder's owner by path; its voice calls go to VoiceLog(). A
    non-zero contribution is added to every value of the holder's block. */
class TestConnection : public ParameterConnection
{
public:
    TestConnection(ElementParamEnvelope& holder, const ConnectionRequest& request);

    struct State : ElementState
    {
        using ElementState::ElementState;
        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
        float ratio = 1.0f;
        float offset = 0.0f;
    };

    [[nodiscard]] String GetSourcePath() const override { return sourcePath; }
    [[nodiscard]] Element* GetResolvedSource() const override { return source; }
    void Resolve(bool lockSource) override;
    void DetachFromSource() override { ++detached; }
    void TriggerVoice(RenderContext& context, const RenderEvent& event, std::uint32_t startOffset) override;
    void RetriggerVoice(RenderContext& context, const RenderEvent& event) override;
    void ReleaseVoice(RenderContext& context, const RenderEvent& event) override;
    void ApplyModulation(RenderContext& context, ElementParamEnvelopeState& state,
                         std::uint32_t numValues) noexcept override;

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement&, ElementLoadContext&, int) override { return true; }
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    void ResolveReferences() override;

    [[nodiscard]] State& Template() const { return static_cast<State&>(*GetTemplateState()); }

    /** Every voice call of every test route, as "trigger <name>", "retrigger <name>", ... */
    static std::vector<std::string>& VoiceLog();

    float contribution = 0.0f;
    int detached = 0;
    int resolved = 0;
    bool lockHeldWhenCreated = false;

private:
    String GetDestination() const { return GetHolder().GetParameterName(); }
    String GetMapperName() const { return mapperName; }
    void SetMapperName(const String& v) { mapperName = v; }
    int GetMode() const { return static_cast<int>(GetConnectionMode()); }
    bool GetBypass() const { return bypass; }
    void SetBypass(bool v) { bypass = v; }
    bool GetInverted() const { return inverted; }
    void SetInverted(bool v) { inverted = v; }
    void SetRatio(State& s, float v) { s.ratio = v; }
    float GetRatio(const State& s) const { return s.ratio; }
    void SetOffset(State& s, float v) { s.offset = v; }
    float GetOffset(const State& s) const { return s.offset; }

    String sourcePath;
    String mapperName;
    Element* source = nullptr;
    bool bypass = false;
    bool inverted;
};

/** A mapper of the tests ("ControlSignalMapper"): five element-level parameters and a table of
    points written as the element's text. A mapper named "Broken" fails to load. */
class TestMapper : public Element
{
public:
    explicit TestMapper(const String& name = String());

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    std::vector<float> points { 0.0f, 0.5f, 1.0f };
    float min = -1.0f;
    float max = 1.0f;
    bool integer = false;
    bool discrete = false;
    String displayName;

private:
    void SetMin(float v) { min = v; }
    float GetMin() const { return min; }
    void SetMax(float v) { max = v; }
    float GetMax() const { return max; }
    void SetInteger(bool v) { integer = v; }
    bool GetInteger() const { return integer; }
    void SetDiscrete(bool v) { discrete = v; }
    bool GetDiscrete() const { return discrete; }
    void SetDisplayName(const String& v) { displayName = v; }
    String GetDisplayName() const { return displayName; }
};

/** Registers "XmlTestNode", "XmlTestSource" and "XmlTestEventProcessor" with the process-wide
    factory (once) and installs the test route and mapper creators for its lifetime; the creators
    installed before come back when it ends. */
class XmlTestTypes
{
public:
    XmlTestTypes();
    ~XmlTestTypes();

    XmlTestTypes(const XmlTestTypes&) = delete;
    XmlTestTypes& operator=(const XmlTestTypes&) = delete;

private:
    ElementParamEnvelope::ConnectionCreator previousConnectionCreator;
    std::unique_ptr<Element> (*previousMapperCreator)();
};

} // namespace qel::test
