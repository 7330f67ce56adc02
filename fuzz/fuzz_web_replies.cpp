// The web service's outside data: the configuration file's text, and replies to the push-token
// registration (status, then body), which go through the web client to the registration's reply
// handling.

#include <cstddef>
#include <cstdint>
#include <sstream>

#include "app/platform/PushNotificationRegisterWrapper.h"
#include "app/platform/QELWebService.h"

namespace
{
class CapturingTransport final : public qel::HttpTransport
{
public:
    bool Send(const qel::HttpRequest&, DoneCallback onDone, FailCallback) override
    {
        *done = std::move(onDone);
        return true;
    }
    std::shared_ptr<DoneCallback> done = std::make_shared<DoneCallback>();
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void) qel::WebServiceConfig::ParseBytes(data, size);
    // A token is text the system made: only valid UTF-8 goes on.
    const auto* chars = reinterpret_cast<const char*>(data);
    const juce::String text = size > 0 && juce::CharPointer_UTF8::isValidString(chars, static_cast<int>(size))
                                  ? juce::String::fromUTF8(chars, static_cast<int>(size))
                                  : juce::String();

    auto transport = std::make_unique<CapturingTransport>();
    auto done = transport->done;
    qel::QELWebService service(std::move(transport),
                               qel::WebServiceConfig::Parse("host=api.example.org\nuser=u\npassword=p"));
    std::ostringstream log;
    qel::PushNotificationRegisterWrapper wrapper(service, nullptr, {}, log);
    wrapper.sendDeviceToken(text);
    if (*done)
    {
        qel::HttpResponse response;
        response.status = size > 0 ? 100 + data[0] % 500 : 200;
        if (size > 1)
            response.body.append(data + 1, size - 1);
        (*done)(response);
    }
    return 0;
}
