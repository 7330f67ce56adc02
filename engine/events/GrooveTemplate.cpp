#include "engine/events/GrooveTemplate.h"

#include <algorithm>
#include <cmath>

#include <tinyxml2.h>

namespace qel
{

GrooveTemplate::GrooveTemplate(std::size_t numSteps, double stepsPerWholeNote)
    : steps(std::max<std::size_t>(numSteps, 1)), resolution(stepsPerWholeNote)
{
}

void GrooveTemplate::SetTimeShift(std::size_t index, double value) noexcept
{
    steps[index % steps.size()].timeShift = value;
}

void GrooveTemplate::SetVelocityShift(std::size_t index, double value) noexcept
{
    steps[index % steps.size()].velocityShift = value;
}

template <typename Field>
double GrooveTemplate::Interpolate(double beats, Field field) const noexcept
{
    // Negative positions do not occur in this system; they are read as 0.
    const double position = std::max(beats, 0.0) * 0.25 * resolution;
    const double whole = std::floor(position);
    const std::size_t n = steps.size();
    const auto a = static_cast<std::size_t>(std::fmod(whole, static_cast<double>(n)));
    const std::size_t b = (a + 1) % n;
    const double fraction = position - whole;
    const double va = steps[a].*field;
    const double vb = steps[b].*field;
    return va + fraction * (vb - va);
}

double GrooveTemplate::GetTimeShift(double beats, double scale) const noexcept
{
    return Interpolate(beats, &Step::timeShift) * scale / resolution;
}

double GrooveTemplate::GetVelocityShift(double beats) const noexcept
{
    return Interpolate(beats, &Step::velocityShift);
}

double GrooveTemplate::ApplyTimeShift(double beats, double depth) const noexcept
{
    if (depth == 0.0)
        return beats;
    return beats + depth * 4.0 * Interpolate(beats, &Step::timeShift) / resolution;
}

void GrooveTemplate::SaveToXml(tinyxml2::XMLElement& owner) const
{
    tinyxml2::XMLElement* xml = owner.InsertNewChildElement("GrooveTemplate");
    xml->SetAttribute("numSteps", static_cast<unsigned>(steps.size()));
    xml->SetAttribute("resolution", resolution);
    for (const Step& step : steps)
    {
        tinyxml2::XMLElement* child = xml->InsertNewChildElement("Step");
        child->SetAttribute("timeShift", step.timeShift);
        child->SetAttribute("velocityShift", step.velocityShift);
    }
}

bool GrooveTemplate::LoadFromXml(const tinyxml2::XMLElement& owner)
{
    const tinyxml2::XMLElement* xml = owner.FirstChildElement("GrooveTemplate");
    if (xml == nullptr)
        return false;

    unsigned numSteps = 0;
    if (xml->QueryUnsignedAttribute("numSteps", &numSteps) != tinyxml2::XML_SUCCESS)
        numSteps = 0;
    double stepsPerWholeNote = 16.0;
    if (xml->QueryDoubleAttribute("resolution", &stepsPerWholeNote) != tinyxml2::XML_SUCCESS
        || ! std::isfinite(stepsPerWholeNote) || stepsPerWholeNote <= 0.0)
        stepsPerWholeNote = 16.0;

    std::vector<Step> loaded = steps;
    loaded.resize(numSteps);
    std::size_t k = 0;
    for (const tinyxml2::XMLElement* child = xml->FirstChildElement("Step"); child != nullptr;
         child = child->NextSiblingElement("Step"), ++k)
    {
        if (k >= loaded.size())
            loaded.resize(k + 1);
        Step step;
        if (child->QueryDoubleAttribute("timeShift", &step.timeShift) != tinyxml2::XML_SUCCESS
            || ! std::isfinite(step.timeShift))
            step.timeShift = 0.0;
        if (child->QueryDoubleAttribute("velocityShift", &step.velocityShift) != tinyxml2::XML_SUCCESS
            || ! std::isfinite(step.velocityShift))
            step.velocityShift = 0.0;
        loaded[k] = step;
    }

    // The evaluations need at least one step.
    if (loaded.empty())
        loaded.resize(1);
    steps = std::move(loaded);
    resolution = stepsPerWholeNote;
    return true;
}

} // namespace qel
