#pragma once

// A dummy JACK server of the test's own, under a name of its own, and a stand-in for the audio
// device the standalone plays on (only its type name matters to the host transport link).

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdlib>

#include "app/platform/JackHostTransportLink.h"

namespace qel::test
{

class TypedDevice final : public juce::AudioIODevice
{
public:
    explicit TypedDevice(const juce::String& type) : juce::AudioIODevice("test device", type) {}
    juce::StringArray getOutputChannelNames() override { return { "1", "2" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
    int getDefaultBufferSize() override { return 256; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return false; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 0; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

/** The JACK server that clients of this process look for, for this scope. */
class ScopedJackServerName
{
public:
    explicit ScopedJackServerName(const juce::String& name)
    {
        if (const char* old = std::getenv("JACK_DEFAULT_SERVER"))
            previous = old;
        setenv("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    }
    ~ScopedJackServerName()
    {
        if (previous.isNotEmpty())
            setenv("JACK_DEFAULT_SERVER", previous.toRawUTF8(), 1);
        else
            unsetenv("JACK_DEFAULT_SERVER");
    }

    ScopedJackServerName(const ScopedJackServerName&) = delete;
    ScopedJackServerName& operator=(const ScopedJackServerName&) = delete;

private:
    juce::String previous;
};

/** A dummy JACK server (48 kHz, 256 frames) under a fresh name, made the process's default for
    the scope; stopped, and its semaphores removed, afterwards. Running once a client reaches it
    (bounded wait). */
class DummyJackServer
{
public:
    static bool IsInstalled() { return juce::File("/usr/bin/jackd").existsAsFile(); }

    DummyJackServer()
        : name("qel-test-" + juce::String(juce::Random::getSystemRandom().nextInt(1000000000))), scopedName(name)
    {
        if (! process.start(juce::StringArray { "jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000",
                                                "-p", "256" },
                            0))
            return;
        started = true;
        JackHostTransportLink probe;
        for (int attempt = 0; attempt < 200 && ! running; ++attempt)
        {
            running = probe.Connect();
            if (! running)
                juce::Thread::sleep(50);
        }
    }

    ~DummyJackServer()
    {
        if (started)
        {
            (void) process.kill();
            (void) process.waitForProcessToFinish(10000);
        }
        for (const auto& file :
             juce::File("/dev/shm").findChildFiles(juce::File::findFiles, false, "jack_sem.*_" + name + "_*"))
            (void) file.deleteFile();
    }

    DummyJackServer(const DummyJackServer&) = delete;
    DummyJackServer& operator=(const DummyJackServer&) = delete;

    const juce::String name;
    bool running = false;

private:
    ScopedJackServerName scopedName;
    juce::ChildProcess process;
    bool started = false;
};

} // namespace qel::test
