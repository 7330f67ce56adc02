// Shared measuring loop of the effects benchmarks: an effect rendered on a stereo bus of noise,
// block after block, with its cost per channel-sample and its share of one core.

#pragma once

#include "engine/element/BasicProcessingElement.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace effects_bench
{

/**
 * Reports the figures of `elapsed` seconds spent on the run's blocks of `frames` stereo frames at
 * `rate`: items, nanoseconds per channel-sample, the share of one core (seconds of work per second
 * of audio) and a label saying whether that share is within `budget` percent. A non-empty `name`
 * leads the label.
 */
void ReportStereoCost(benchmark::State& run, double elapsed, std::uint32_t frames, float rate, double budget,
                      const std::string& name = {});

/**
 * Renders `effect` in place on a stereo bus refilled with the same block of noise (seeded, within
 * ±0.5) before each block, then reports as ReportStereoCost.
 */
void RenderStereoNoise(benchmark::State& run, const std::shared_ptr<qel::BasicProcessingElement>& effect,
                       std::uint32_t frames, float rate, double budget, const std::string& name = {});

} // namespace effects_bench
