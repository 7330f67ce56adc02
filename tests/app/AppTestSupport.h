#pragma once

// Temporary roots for the app's file locations: a fresh application folder and resource folder
// per test, removed afterwards, installed as the process's file locations.

#include <juce_core/juce_core.h>

#include <memory>

#include "app/FileLocations.h"

namespace qel::test
{

class TemporaryAppRoots
{
public:
    explicit TemporaryAppRoots(bool extension = false)
        : root(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel_app_" + juce::Uuid().toString()))
    {
        (void) root.getChildFile("resources").createDirectory();
        locations = std::make_shared<XdgFileLocations>(root.getChildFile("app"), root.getChildFile("resources"), extension);
        FileLocationsManager::Install(locations);
    }

    ~TemporaryAppRoots()
    {
        FileLocationsManager::Install(nullptr);
        (void) root.deleteRecursively();
    }

    TemporaryAppRoots(const TemporaryAppRoots&) = delete;
    TemporaryAppRoots& operator=(const TemporaryAppRoots&) = delete;

    juce::File root;
    std::shared_ptr<XdgFileLocations> locations;
};

} // namespace qel::test
