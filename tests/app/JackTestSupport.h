#pragma once

// A dummy JACK server of the test's own, under a name of its own, and a stand-in for the audio
// device the standalone plays on (only its type name matters to the host transport link).

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdlib>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

/** A dummy JACK server (48 kHz, 256 frames) under the given name, made the process's default for
    the scope; running once a client reaches it (bounded wait). It is stopped politely, so that it
    leaves JACK's small table of servers in shared memory: a server that does not end cleanly
    keeps its entry, and only a server of the same name takes it back. Each test program therefore
    uses one fixed name of its own. */
class DummyJackServer
{
public:
    static bool IsInstalled() { return juce::File("/usr/bin/jackd").existsAsFile(); }

    explicit DummyJackServer(const char* serverName) : name(serverName), scopedName(name)
    {
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        const char* arguments[] = { "jackd", "--no-realtime", "-n", serverName, "-d", "dummy", "-r", "48000",
                                    "-p", "256", nullptr };
        if (posix_spawnp(&pid, "jackd", &quiet, nullptr, const_cast<char* const*>(arguments), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&quiet);
        if (pid == 0)
            return;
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
        if (pid == 0)
            return;
        kill(pid, SIGTERM);
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            juce::Thread::sleep(50);
        }
        kill(pid, SIGKILL); // hung: its table entry stays until the next run of this name
        (void) waitpid(pid, nullptr, 0);
    }

    DummyJackServer(const DummyJackServer&) = delete;
    DummyJackServer& operator=(const DummyJackServer&) = delete;

    const juce::String name;
    bool running = false;

private:
    ScopedJackServerName scopedName;
    pid_t pid = 0;
};

} // namespace qel::test
