#pragma once

// The effect test kit: renders an effect the way the engine does (bus in place, silent flag,
// whole blocks or any split, shared or per voice) and measures what it did as audio facts:
// magnitude and phase from the impulse response and from steady sines, THD and alias energy, DC,
// silence and idling, allocations, with a setter thread for ThreadSanitizer runs. Every effect
// test uses this one header.

#include "engine/element/BasicProcessingElement.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "plugin/bus/Bus.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace qel::effect_test
{

/** The rate column of every effect table: 32 kHz, where 20 kHz lies beyond Nyquist, and the
    three usual rates. */
inline constexpr std::array<float, 4> kRates { 32000.0f, 44100.0f, 48000.0f, 96000.0f };

/** "32000Hz" and so on, for SCOPED_TRACE and parameter names. */
[[nodiscard]] std::string RateName(float rate);

/** Block patterns for call-split comparisons: those of the engine tests' render grid (1, 31, 32,
    33, 64, 512 frames and a seeded random run), 256 frames and a mixed odd run. */
[[nodiscard]] std::vector<std::vector<std::uint32_t>> BlockPatterns();

/** Channels x frames. */
using ChannelSignals = std::vector<std::vector<float>>;

/** One effect on its own bus, prepared at a rate, rendered block by block as the engine does. */
class EffectRig
{
public:
    /** Prepares the effect at the rate with blocks of up to maxBlock and attaches a bus of the
        given width. Message thread. */
    EffectRig(std::shared_ptr<BasicProcessingElement> effect, float rate, std::uint32_t channels = 2,
              std::uint16_t maxBlock = 512);
    /** Detaches the bus: the effect may outlive the rig. */
    ~EffectRig();
    EffectRig(const EffectRig&) = delete;
    EffectRig& operator=(const EffectRig&) = delete;

    [[nodiscard]] BasicProcessingElement& Effect() const noexcept { return *effect; }
    [[nodiscard]] float Rate() const noexcept { return rate; }
    [[nodiscard]] std::uint32_t Channels() const noexcept { return channels; }

    /** Renders io in place in blocks of the pattern (repeated). A block whose input is all zero
        reaches the effect flagged silent. Returns the operator new calls made while rendering
        (this thread only). */
    std::size_t Render(ChannelSignals& io, std::span<const std::uint32_t> pattern = {});

    /** The same input on every channel; the output of each channel. */
    [[nodiscard]] ChannelSignals RenderAll(const std::vector<float>& input, std::span<const std::uint32_t> pattern = {});

    /** The output of channel 0 for input on every channel. */
    [[nodiscard]] std::vector<float> RenderMono(const std::vector<float>& input,
                                                std::span<const std::uint32_t> pattern = {});

    /** Renders input on every channel and drops the output (settling, state changes). */
    void Feed(const std::vector<float>& input, std::span<const std::uint32_t> pattern = {});

    /** Silent blocks of the given size until frames have passed. */
    void RenderSilence(std::uint64_t frames, std::uint32_t blockSize = 512);

    /** Peaks of channel 0's answer to a unit impulse on every channel, rendered for 1 + tail
        frames: its first 512 frames, 512 frames from a quarter of the tail on, and its last 512. */
    struct Ring
    {
        float start = 0.0f;
        float atQuarter = 0.0f;
        float atEnd = 0.0f;
    };
    [[nodiscard]] Ring RenderImpulseThroughTail(std::uint32_t tail);

    /** Makes the effect per voice and starts a voice for the note in this rig's voice context;
        later renders run in that voice. Returns the operator new calls the start made. */
    std::size_t StartVoice(int note);

    /** A note reaching the running voice (or the shared state when no voice was started). */
    void RetriggerVoice(int note);

    /** Starts a note without a voice: the shared state takes the note. */
    void StartSharedNote(int note);

    RenderContext context;
    VoiceContext voice { 1u << 20 }; // room for every filter's per-voice lines in the first block

private:
    std::shared_ptr<BasicProcessingElement> effect;
    float rate;
    std::uint32_t channels;
    std::uint16_t maxBlock;
    std::vector<std::vector<float>> blockBuffers;
    std::vector<float*> table;
    std::unique_ptr<Bus> bus;
    EventBuffer events;
    bool inVoice = false;
};

/** Frames of impulse response of channel 0. */
[[nodiscard]] std::vector<float> ImpulseResponse(EffectRig& rig, std::size_t frames);

/** The response at a frequency from an impulse response (direct transform, double precision). */
[[nodiscard]] std::complex<double> ResponseAt(std::span<const float> impulse, double frequency, double rate);
[[nodiscard]] double MagnitudeDb(std::span<const float> impulse, double frequency, double rate);
/** Phase in radians, -pi to pi. */
[[nodiscard]] double PhaseAt(std::span<const float> impulse, double frequency, double rate);

/** Latency of an impulse response: the frame of its largest magnitude. */
[[nodiscard]] std::size_t LatencyFrames(std::span<const float> impulse) noexcept;

/** Magnitudes of the impulse response's spectrum, bins 0 to n/2 of an n-point FFT (FFTW, n the
    next power of two of the response length). */
[[nodiscard]] std::vector<double> MagnitudeSpectrum(std::span<const float> impulse);

/** A sine of amplitude at frequency. */
[[nodiscard]] std::vector<float> Sine(double frequency, double rate, std::size_t frames, double amplitude = 0.5);
/** Uniform white noise in -amplitude..amplitude from a fixed seed. */
[[nodiscard]] std::vector<float> WhiteNoise(std::size_t frames, std::uint32_t seed, float amplitude = 0.5f);

/** Gain in dB of a steady sine through the rig (a settle time, then the RMS over whole cycles). */
[[nodiscard]] double SineGainDb(EffectRig& rig, double frequency, double settleSeconds = 0.2);

/** Output over input for a constant input after the settle time. */
[[nodiscard]] double DcGain(EffectRig& rig, double settleSeconds = 0.5);

/** Level of a signal at one frequency (Goertzel over the whole span), as an amplitude. */
[[nodiscard]] double ToneAmplitude(std::span<const float> signal, double frequency, double rate);

/** Total harmonic distortion of a steady tone at the fundamental: harmonics 2 to 10 below
    Nyquist over the fundamental, as a ratio of amplitudes. */
[[nodiscard]] double TotalHarmonicDistortion(std::span<const float> signal, double fundamental, double rate);

/** Energy of the harmonics 2 to 10 that fold back below Nyquist (the aliases), over the energy
    of the fundamental. */
[[nodiscard]] double AliasEnergyRatio(std::span<const float> signal, double fundamental, double rate);

/** Largest magnitude; true when every sample is finite. */
[[nodiscard]] float Peak(std::span<const float> signal) noexcept;
[[nodiscard]] bool AllFinite(std::span<const float> signal) noexcept;
/** Root-mean-square level. */
[[nodiscard]] double Rms(std::span<const float> signal) noexcept;

/** Calls a setter over and over on its own thread until it is destroyed: the parameter side of
    a ThreadSanitizer run while the test renders. The setter gets the call count. */
class SetterThread
{
public:
    explicit SetterThread(std::function<void(std::uint64_t)> setter);
    ~SetterThread();
    SetterThread(const SetterThread&) = delete;
    SetterThread& operator=(const SetterThread&) = delete;

    /** Calls made so far. */
    [[nodiscard]] std::uint64_t GetCalls() const noexcept { return calls.load(); }

private:
    std::atomic<bool> running { true };
    std::atomic<std::uint64_t> calls { 0 };
    std::thread thread;
};

} // namespace qel::effect_test
