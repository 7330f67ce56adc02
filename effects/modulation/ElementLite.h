#pragma once

#include "foundation/String.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qel
{

/** What an indexed parameter of a light processor is: its kind code, range, default and a short
    text. Processing never reads it. */
struct LiteParameterInfo
{
    int kind = 0;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    std::array<char, 24> text{};
};

/** A block processor outside the element tree: no parent, no registry entry, no engine
    parameters. An effect's render state owns one, sets its indexed parameters and hands it its
    channel buffers. The sample rate and channel count are fixed for the object's life: a change
    means a new object.

    Construction and destruction: where the owning state is prepared (allocates). Everything else:
    the owner's one thread at a time, usually the audio thread; nothing there allocates. */
class ElementLite
{
public:
    /** Reserves the planar scratch for channels x maxBlock frames: interleaved calls longer than
        that are processed in pieces of maxBlock frames. */
    ElementLite(const String& name, std::uint32_t channels, float sampleRate, std::uint32_t maxBlock);
    virtual ~ElementLite();
    ElementLite(const ElementLite&) = delete;
    ElementLite& operator=(const ElementLite&) = delete;

    [[nodiscard]] virtual int GetFloatParameterCount() const noexcept = 0;
    [[nodiscard]] virtual LiteParameterInfo GetFloatParameterInfo(int index) const noexcept = 0;
    [[nodiscard]] virtual float GetFloatParameter(int index) const noexcept = 0;
    virtual void SetFloatParameter(int index, float value) noexcept = 0;
    [[nodiscard]] virtual int GetBoolParameterCount() const noexcept = 0;
    [[nodiscard]] virtual LiteParameterInfo GetBoolParameterInfo(int index) const noexcept = 0;
    [[nodiscard]] virtual bool GetBoolParameter(int index) const noexcept = 0;
    virtual void SetBoolParameter(int index, bool value) noexcept = 0;
    [[nodiscard]] virtual int GetIntParameterCount() const noexcept = 0;
    [[nodiscard]] virtual LiteParameterInfo GetIntParameterInfo(int index) const noexcept = 0;
    [[nodiscard]] virtual int GetIntParameter(int index) const noexcept = 0;
    virtual void SetIntParameter(int index, int value) noexcept = 0;

    /** Clears the processing state. The base keeps none. */
    virtual void Reset() noexcept {}

    /** frames x channels interleaved floats, processed in place through Process on planar
        copies. Overriding classes call this definition. */
    virtual void ProcessInterleaved(std::uint32_t frames, float* interleaved) noexcept = 0;

    /** frames samples of each of the channel count buffers, in place. */
    virtual void Process(std::uint32_t frames, float* const* channels) noexcept = 0;

    /** The forwarding members owners reset and process through. */
    void ResetState() noexcept { Reset(); }
    void ProcessBlock(std::uint32_t frames, float* const* channels) noexcept { Process(frames, channels); }

    [[nodiscard]] const String& GetName() const noexcept { return name; }
    [[nodiscard]] float GetSampleRate() const noexcept { return sampleRate; }
    [[nodiscard]] std::uint32_t GetChannelCount() const noexcept { return channelCount; }
    [[nodiscard]] std::uint32_t GetMaxBlock() const noexcept { return maxBlock; }

private:
    String name;
    float sampleRate;
    std::uint32_t channelCount;
    std::uint32_t maxBlock;
    std::vector<float> planar;
    std::vector<float*> channelPointers;
};

} // namespace qel
