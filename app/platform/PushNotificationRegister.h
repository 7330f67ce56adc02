#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qel
{

/** The system side of push notifications: asks for permission, registers with the push service
    and hands over the device token as text. The desktop has no push service: its source never
    delivers a token. Message thread. */
class PushNotificationRegister
{
public:
    using TokenCallback = std::function<void(const juce::String& token)>;

    virtual ~PushNotificationRegister() = default;
    /** Starts authorisation and registration; each token the system delivers goes to onToken. */
    virtual void Register(TokenCallback onToken) = 0;
};

class NullPushNotificationRegister final : public PushNotificationRegister
{
public:
    void Register(TokenCallback) override {}
};

} // namespace qel
