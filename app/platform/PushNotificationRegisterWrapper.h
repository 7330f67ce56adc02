#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <ostream>

#include "app/platform/NativeHooks.h"
#include "app/platform/PushNotificationRegister.h"
#include "foundation/Trackable.h"

namespace qel
{

class QELWebService;

/** Registers the device's push token with the maker's web service: one form post per token the
    system delivers, the reply's verdict written as a line to the log stream (standard output).
    Message thread. */
class PushNotificationRegisterWrapper : public Trackable
{
public:
    /** The facts sent beside the token. */
    struct DeviceFacts
    {
        juce::String project;     // the app's display name
        juce::String deviceType;  // hardware model identifier
        juce::String language;    // first preferred language, e.g. "en-GB"
        juce::String osVersion;
        juce::String appVersion;

        [[nodiscard]] static DeviceFacts ForThisMachine(const NativeHooks& hooks);
    };

    static constexpr const char* requestPath = "/pulsekite/registerdevicetoken";
    static constexpr const char* customInfo = "Register Push";

    PushNotificationRegisterWrapper(QELWebService& service, std::unique_ptr<PushNotificationRegister> source,
                                    DeviceFacts facts, std::ostream& log);
    ~PushNotificationRegisterWrapper() override;

    /** Builds and posts the registration request for this token text. */
    void sendDeviceToken(const juce::String& token);

    void onRequestDone(juce::String response, int typeId, juce::String info);
    void onRequestFailed(int typeId, juce::String info);

    /** "token-data=" and the JSON object of the request, as posted. */
    [[nodiscard]] static juce::String BuildRequestBody(const juce::String& token, const DeviceFacts& facts);
    /** https://<configured host>/pulsekite/registerdevicetoken */
    [[nodiscard]] static juce::String RequestUrl(const juce::String& host);

    [[nodiscard]] int GetTypeId() const noexcept { return typeId; }

private:
    QELWebService& service;
    int typeId;
    std::unique_ptr<PushNotificationRegister> source;
    DeviceFacts facts;
    std::ostream& log;
};

} // namespace qel
