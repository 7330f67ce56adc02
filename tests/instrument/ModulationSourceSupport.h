#pragma once

// Modulation sources in a whole program: a program's state text gains, in every keygroup, source
// elements and routes from them to the keygroup's or its sample player's parameters, and the
// layer gains attributes (play mode, portamento), written the way a saved program holds them.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml2.h>

namespace qel::test
{

/** One source element in a keygroup, routed to a parameter. */
struct RoutedSource
{
    std::string type;                                      ///< element name ("LFO", "StepEnvelope", ...)
    std::string name;                                      ///< instance name; for "@" sources the source path
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string destination = "Gain";                      ///< parameter of the target
    bool onPlayer = false;                                 ///< route on the sample player instead of the keygroup
    double ratio = 1.0;
    std::string text;                                      ///< a child "UserTable" and the like, as XML
};

namespace detail
{

inline void AddSourceRoute(tinyxml2::XMLElement& target, const RoutedSource& source)
{
    tinyxml2::XMLElement* connections = target.FirstChildElement("Connections");
    if (connections == nullptr)
        connections = target.InsertNewChildElement("Connections");
    tinyxml2::XMLElement* route = connections->InsertNewChildElement("SignalConnection");
    route->SetAttribute("Name", (source.name + " route").c_str());
    route->SetAttribute("Ratio", source.ratio);
    route->SetAttribute("Source", source.name.c_str());
    route->SetAttribute("Destination", source.destination.c_str());
    route->SetAttribute("Mapper", "");
    route->SetAttribute("ConnectionMode", 0);
    route->SetAttribute("Bypass", 0);
    route->SetAttribute("Inverted", 0);
}

inline void AddSources(tinyxml2::XMLElement& element, const std::vector<RoutedSource>& sources)
{
    for (tinyxml2::XMLElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        if (std::string(child->Name()) == "Keygroup")
        {
            for (const RoutedSource& source : sources)
            {
                if (! source.type.empty())
                {
                    tinyxml2::XMLElement* list = child->FirstChildElement("ControlSignalSources");
                    if (list == nullptr)
                        list = child->InsertNewChildElement("ControlSignalSources");
                    tinyxml2::XMLElement* xml = list->InsertNewChildElement(source.type.c_str());
                    xml->SetAttribute("Name", source.name.c_str());
                    for (const auto& [key, value] : source.attributes)
                        xml->SetAttribute(key.c_str(), value.c_str());
                    if (! source.text.empty())
                    {
                        tinyxml2::XMLDocument fragment;
                        fragment.Parse(source.text.c_str());
                        if (fragment.RootElement() != nullptr)
                            xml->InsertEndChild(fragment.RootElement()->DeepClone(xml->GetDocument()));
                    }
                }
                tinyxml2::XMLElement* target = child;
                if (source.onPlayer)
                    target = child->FirstChildElement("Oscillators")->FirstChildElement("SamplePlayer");
                AddSourceRoute(*target, source);
            }
            continue;
        }
        AddSources(*child, sources);
    }
}

inline tinyxml2::XMLElement* FindLayer(tinyxml2::XMLElement& element)
{
    if (std::string(element.Name()) == "Layer")
        return &element;
    for (tinyxml2::XMLElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
        if (tinyxml2::XMLElement* found = FindLayer(*child))
            return found;
    return nullptr;
}

} // namespace detail

/** The state text with the sources in every keygroup and the attributes on the layer. */
inline std::string WithSources(const std::string& stateXml, const std::vector<RoutedSource>& sources,
                               const std::vector<std::pair<std::string, std::string>>& layerAttributes = {})
{
    tinyxml2::XMLDocument document;
    if (document.Parse(stateXml.c_str(), stateXml.size()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr)
        throw std::invalid_argument("the state is not XML");
    detail::AddSources(*document.RootElement(), sources);
    if (tinyxml2::XMLElement* layer = detail::FindLayer(*document.RootElement()))
        for (const auto& [key, value] : layerAttributes)
            layer->SetAttribute(key.c_str(), value.c_str());
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

} // namespace qel::test
