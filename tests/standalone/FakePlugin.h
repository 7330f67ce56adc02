#pragma once

#include <cstdint>
#include <vector>

#include "plugin/framework/Plugin.h"

namespace qel::test
{

/** A plugin that records what the standalone host hands it and writes a chosen value into every
    output channel. */
class FakePlugin final : public Plugin
{
public:
    struct Dispatch
    {
        std::uint8_t channel, status, data1, data2;
        std::int64_t offset;
    };

    FakePlugin() : Plugin(PluginFormat::Standalone)
    {
        midiOut.reserve(64);
        dispatches.reserve(64);
    }

    void memoryWarningReceived() override {}
    void setAudioTimestamp(const void* stamp) override { lastTimestamp = stamp; }
    void setNativeAudioEngine(void*) override {}

    void onProcessInPlace(BufferSet& buffers) override
    {
        ++processCount;
        if (skip)
        {
            buffers.skip = true;
            return;
        }
        auto* const* channels = buffers.main.GetChannels();
        for (std::uint32_t c = 0; c < buffers.main.GetNumChannels(); ++c)
            for (std::uint32_t i = 0; i < buffers.main.GetNumFrames(); ++i)
                channels[c][i] += outputValue;
    }

    void onMidiDispatch(std::uint8_t, std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                        std::uint8_t data2, std::int64_t offset) override
    {
        if (dispatches.size() < dispatches.capacity())
            dispatches.push_back({ channel, status, data1, data2, offset });
    }

    void onSetMusicalContext(const MusicalContext& context) override
    {
        lastContext = context;
        ++contextCount;
    }

    std::vector<RenderEvent>* GetMidiOutputEvents() override { return &midiOut; }

    String GetParameterName(std::uint32_t) const override { return {}; }
    String GetParameterText(std::uint32_t) const override { return {}; }
    float GetNormalizedParameter(std::uint32_t) const override { return 0.0f; }
    void SetNormalizedParameter(std::uint32_t, float) override {}
    float GetParameter(std::uint32_t) const override { return 0.0f; }
    void SetParameter(std::uint32_t, float) override {}
    String GetParameterValueToText(std::uint32_t, float) const override { return {}; }
    float GetParameterValueFromText(std::uint32_t, const String&) const override { return 0.0f; }
    float ParameterNormalizedToNatural(std::uint32_t, float value) const override { return value; }
    float ParameterNaturalToNormalized(std::uint32_t, float value) const override { return value; }
    void GetParameterInfo(std::uint32_t, ParamInfo&) const override {}
    int GetParameterType(std::uint32_t) const override { return 5; }

    void onSetParams(const std::vector<char>& state, const String& path) override
    {
        loadedState = state;
        loadedPath = path;
    }
    void onGetParams(std::vector<char>& state) const override { state = savedState; }

    float outputValue = 0.0f;
    bool skip = false;
    int processCount = 0;
    int contextCount = 0;
    const void* lastTimestamp = nullptr;
    MusicalContext lastContext;
    std::vector<Dispatch> dispatches;
    std::vector<RenderEvent> midiOut;
    std::vector<char> loadedState, savedState;
    String loadedPath;
};

} // namespace qel::test
