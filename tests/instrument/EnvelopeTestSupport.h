#pragma once

// Amplitude shaping for the whole-instrument tests: a program's state text gains, in every
// keygroup, a DAHDSR "Amp. Env" routed to the keygroup's Gain and, in every sample player, the
// voice's velocity routed to the player's Gain, written the way a saved program holds them.

#include <stdexcept>
#include <string>

#include <tinyxml2.h>

namespace qel::test
{

/** The DAHDSR's values, in seconds and levels; curves 0 are straight segments. The envelope's
    own velocity scaling is off by default, so velocity reaches the level only through its route. */
struct AmpEnvelope
{
    float delay = 0.0f;
    float attack = 0.0f;
    float attackCurve = 0.0f;
    float hold = 0.0f;
    float decay = 0.0f;
    float decayCurve = 0.0f;
    float sustain = 1.0f;
    float release = 0.05f;
    float releaseCurve = 0.0f;
    float velocityAmount = 0.0f;
};

namespace detail
{

inline tinyxml2::XMLElement* AddRoute(tinyxml2::XMLElement& target, const char* name, const char* source)
{
    tinyxml2::XMLElement* connections = target.FirstChildElement("Connections");
    if (connections == nullptr)
        connections = target.InsertNewChildElement("Connections");
    tinyxml2::XMLElement* route = connections->InsertNewChildElement("SignalConnection");
    route->SetAttribute("Name", name);
    route->SetAttribute("Ratio", 1.0);
    route->SetAttribute("Source", source);
    route->SetAttribute("Destination", "Gain");
    route->SetAttribute("Mapper", "");
    route->SetAttribute("ConnectionMode", 0);
    route->SetAttribute("Bypass", 0);
    route->SetAttribute("Inverted", 0);
    return route;
}

inline void AddAmpEnvelope(tinyxml2::XMLElement& keygroup, const AmpEnvelope& envelope)
{
    tinyxml2::XMLElement* sources = keygroup.FirstChildElement("ControlSignalSources");
    if (sources == nullptr)
        sources = keygroup.InsertNewChildElement("ControlSignalSources");
    tinyxml2::XMLElement* dahdsr = sources->InsertNewChildElement("DAHDSR");
    dahdsr->SetAttribute("Name", "Amp. Env");
    dahdsr->SetAttribute("VelocityAmount", envelope.velocityAmount);
    dahdsr->SetAttribute("Retrigger", 1);
    dahdsr->SetAttribute("DelayTime", envelope.delay);
    dahdsr->SetAttribute("AttackTime", envelope.attack);
    dahdsr->SetAttribute("AttackCurve", envelope.attackCurve);
    dahdsr->SetAttribute("HoldTime", envelope.hold);
    dahdsr->SetAttribute("DecayTime", envelope.decay);
    dahdsr->SetAttribute("DecayCurve", envelope.decayCurve);
    dahdsr->SetAttribute("SustainLevel", envelope.sustain);
    dahdsr->SetAttribute("ReleaseTime", envelope.release);
    dahdsr->SetAttribute("ReleaseCurve", envelope.releaseCurve);

    AddRoute(keygroup, "Amp. Env on Gain", "Amp. Env");
}

inline void AddToKeygroups(tinyxml2::XMLElement& element, const AmpEnvelope& envelope)
{
    for (tinyxml2::XMLElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        const std::string name = child->Name();
        if (name == "Keygroup")
            AddAmpEnvelope(*child, envelope);
        else if (name == "SamplePlayer")
            AddRoute(*child, "Velocity on Gain", "@VoiceParam Velocity");
        AddToKeygroups(*child, envelope);
    }
}

} // namespace detail

/** The state text with the envelope and the velocity route added to every keygroup. */
inline std::string WithAmpEnvelope(const std::string& stateXml, const AmpEnvelope& envelope)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(stateXml.c_str(), stateXml.size()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr)
        throw std::invalid_argument("the state is not XML");
    detail::AddToKeygroups(*document.RootElement(), envelope);

    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

} // namespace qel::test
