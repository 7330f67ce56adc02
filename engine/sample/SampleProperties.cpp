/*
 * Implements the meter checks and the process-wide loop-data parser, which SetLoopData runs on
 * newly stored bytes to fill in tempo and meter.
 */
#include "engine/sample/SampleProperties.h"

#include <mutex>

namespace qel
{

namespace
{
struct ParserSlot
{
    std::mutex mutex;
    SampleProperties::LoopDataParser parser;
};

ParserSlot& InstalledParser()
{
    // Built on first use, so a parser can be installed even during static initialisation.
    static ParserSlot slot;
    return slot;
}

SampleProperties::LoopDataParser CopyParser()
{
    // A copy lets the parser run without the mutex, so it may be replaced meanwhile and may itself
    // call SetLoopDataParser.
    auto& slot = InstalledParser();
    const std::lock_guard guard(slot.mutex);
    return slot.parser;
}
} // namespace

void SampleProperties::GetMeter(std::uint32_t& bars, std::uint32_t& beats, std::uint32_t& numerator,
                                std::uint32_t& denominator) const noexcept
{
    bars = meter.bars;
    beats = meter.beats;
    numerator = meter.numerator;
    denominator = meter.denominator;
}

bool SampleProperties::HasMeter() const noexcept
{
    // Summed in 64 bits: 65536 bars of numerator 65536 would wrap to 0 in 32 bits and look like no
    // meter.
    const std::uint64_t beatTotal =
        meter.beats + static_cast<std::uint64_t>(meter.bars) * static_cast<std::uint64_t>(meter.numerator);
    return meter.numerator != 0 && meter.denominator != 0 && beatTotal != 0;
}

void SampleProperties::SetLoopData(std::vector<std::uint8_t> bytes)
{
    // The bytes are kept even when the parser rejects them; empty bytes leave tempo and meter as
    // they were.
    loopData = std::move(bytes);
    if (loopData.empty())
        return;

    const LoopDataParser parser = CopyParser();
    if (! parser)
        return;
    // The parser may fill its outputs partly before it fails, so it works on scratch values.
    float parsedTempo = 0.0f;
    Meter parsedMeter;
    if (parser(loopData, sampleRate, parsedTempo, parsedMeter))
    {
        tempo = parsedTempo;
        meter = parsedMeter;
    }
}

void SampleProperties::SetLoopDataParser(LoopDataParser parser)
{
    auto& slot = InstalledParser();
    const std::lock_guard guard(slot.mutex);
    slot.parser = std::move(parser);
}

} // namespace qel
