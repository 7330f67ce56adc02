#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/element/EventBuffer.h"
#include "engine/events/EventRandom.h"
#include "foundation/MidiState.h"
#include "foundation/SignalN.h"
#include "foundation/String.h"
#include "foundation/Trackable.h"

namespace tinyxml2
{
class XMLElement;
}

namespace qel
{

class Element;
class RenderContext;

/** How a layer-rule node selects its children ("Type" in XML). */
enum class DimensionController : int
{
    none = 0,
    midiCC = 1,
    keySwitch = 2,
    pitchBend = 3,
    noRule = 4,
    speed = 5,
    noteDuration = 6,
    cycle = 7,
    randomPick = 8,
    legato = 9,
    randomNoRepeat = 10,
};

/** A node's zone under its parent's controller. Which fields mean something follows the parent's
    controller: min/max for MidiCC and PitchBend (integers) and Speed and NoteDuration (hundredths
    of a second), key for KeySwitch, index for Cycle, level for Legato (semitones; -200 is the
    release layer). */
struct DimensionProperties
{
    DimensionController kind = DimensionController::none;
    double min = 0.0;
    double max = 127.0;
    int key = 60;
    int index = 0;
    int level = 0;

    /** The zone as a newly built one of that kind. */
    static DimensionProperties For(DimensionController kind);

    [[nodiscard]] bool Holds(double value) const noexcept { return min <= value && value <= max; }
};

/** A layer a node switches: the name it was given, and the element once resolved. */
struct DimensionTarget
{
    String name;
    Element* element = nullptr;
};

/** Context of one routed event. */
struct DimensionRoute
{
    RenderContext& context;
    std::int64_t& lastKeySwitch; ///< sample position of the last key-switch note-on
};

/** One node of a layer-rule tree: the layers it names, how it selects its children, and the
    running state of that selection.

    Building, loading and resolving: message or loading thread under the tree lock. Routing,
    reset of the selection and activation: audio thread under the same lock (reset also from
    the thread that resolves), allocation-free after a reset sized the shuffle bags.
*/
class DimensionNode : public Trackable
{
public:
    explicit DimensionNode(const String& name = String());
    ~DimensionNode() override;

    DimensionNode(const DimensionNode&) = delete;
    DimensionNode& operator=(const DimensionNode&) = delete;

    /** The element under which target names are looked up. */
    [[nodiscard]] virtual Element* GetOwner() const;

    [[nodiscard]] const String& GetNodeName() const noexcept { return name; }
    [[nodiscard]] int GetController() const noexcept { return controller; }
    void SetController(int type);
    [[nodiscard]] const DimensionProperties* GetProperties() const noexcept { return properties.get(); }
    void SetProperties(std::unique_ptr<DimensionProperties> zone);
    /** The controller number a MidiCC node listens to. */
    [[nodiscard]] std::optional<int> GetControllerNumber() const noexcept { return controllerNumber; }
    void SetControllerNumber(std::optional<int> number);

    void AddChildNode(std::shared_ptr<DimensionNode> child);
    [[nodiscard]] std::size_t GetNumChildNodes() const noexcept { return children.size(); }
    [[nodiscard]] DimensionNode* GetChildNode(std::size_t index) const noexcept;
    [[nodiscard]] DimensionNode* GetParentNode() const noexcept { return parentNode; }

    /** Adds a target; with an element it is resolved already and forgets the element when it is
        destroyed. */
    void AddTarget(const String& targetName, Element* element = nullptr);
    [[nodiscard]] const std::vector<DimensionTarget>& GetTargets() const noexcept { return targets; }

    /** Seeds this node's generators and those below it from one value (replayable tests). */
    void SeedRandom(std::uint64_t seed) noexcept;

    Signal<DimensionNode*> controllerChanged;
    Signal<DimensionNode*> childAdded;
    Signal<DimensionNode*> propertiesChanged;

    // XML.
    void SaveNodeXml(tinyxml2::XMLElement& parentXml) const;
    void LoadNodeXml(const tinyxml2::XMLElement& xml);
    void LoadLegacyNodeXml(const tinyxml2::XMLElement& xml);

    /** Looks up the targets of every node below this one; unknown names are dropped. */
    void ResolveTargets();

    // Routing. Audio thread.
    void ResetSelection();
    /** Forgets the notes this node and those below it saw held (legato, speed and duration
        rules); the selections stay. */
    void ForgetNotes() noexcept;
    /** Selects children for one event; true when the event is to be removed (key switches). */
    bool Route(DimensionRoute& route, const RenderEvent& event, bool replace) noexcept;
    /** Appends layer-enable events for the targets whose state changes (all of them with force). */
    void ApplyActivation(const RenderEvent& source, EventBuffer& out, bool active, bool force) noexcept;

protected:
    [[nodiscard]] std::size_t PositionAmongSiblings() const noexcept;
    void Advance() noexcept;
    void DrawFromBag() noexcept;
    void ForgetElement(Element* element) noexcept;
    void WatchElement(Element& element);
    [[nodiscard]] bool Chooses(DimensionRoute& route, DimensionNode& child, std::size_t index,
                               const RenderEvent& event, bool& remove) noexcept;

    String name;
    DimensionNode* parentNode = nullptr;
    std::vector<DimensionTarget> targets;
    int controller = 0;
    std::size_t cyclePosition = 0;
    std::size_t randomChoice = 0;
    EventRandom pickRandom;
    std::vector<std::size_t> bag;
    std::size_t shuffleChoice = 0;
    EventRandom bagRandom;
    int legatoLevel = 0;
    MidiState midi {true};
    bool active = true;
    bool selected = true;
    std::vector<std::shared_ptr<DimensionNode>> children;
    std::vector<std::uint8_t> chosen; // routing scratch, one per child
    std::unique_ptr<DimensionProperties> properties;
    std::optional<int> controllerNumber;
};

/** A layer-enable event (256) for a target, at the time of the event that caused it. */
[[nodiscard]] RenderEvent MakeLayerEnable(Element* target, bool on, std::uint64_t time) noexcept;

} // namespace qel
