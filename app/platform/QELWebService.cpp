#include "app/platform/QELWebService.h"

#include "foundation/TraceLog.h"
#include "vfs/Base64.h"

namespace qel
{

QELWebService::QELWebService(std::unique_ptr<HttpTransport> transportToUse, WebServiceConfig configToUse)
    : transport(std::move(transportToUse)), config(std::move(configToUse)), alive(std::make_shared<QELWebService*>(this))
{
}

QELWebService::~QELWebService() = default;

QELWebService& QELWebService::getInstance()
{
    static QELWebService instance(std::make_unique<NoNetworkHttpTransport>(),
                                  WebServiceConfig::Read(WebServiceConfig::DefaultFile()));
    return instance;
}

juce::String QELWebService::CheckUrl(const juce::String& url) const
{
    if (! config.IsComplete())
        return "the web service is not configured";
    const juce::URL parsed(url);
    if (! url.startsWithIgnoreCase("https://"))
        return "only https is allowed";
    // The domain must be the configured host itself: no user-info part, no other host.
    const juce::String authority = url.substring(8).upToFirstOccurrenceOf("/", false, false);
    if (authority.containsChar('@') || ! parsed.getDomain().equalsIgnoreCase(config.host))
        return "the host is not the configured web service";
    return {};
}

bool QELWebService::postRequest(const juce::String& url, const juce::String& postData, int typeId,
                                const juce::String& customInfo)
{
    if (const juce::String refusal = CheckUrl(url); refusal.isNotEmpty())
    {
        TraceStream() << "Web request refused: " << refusal << std::endl;
        return false;
    }

    HttpRequest request;
    request.url = url;
    if (postData.isNotEmpty())
    {
        request.method = "POST";
        request.body.append(postData.toRawUTF8(), postData.getNumBytesAsUTF8());
    }
    const juce::String credentials = config.userName + ":" + config.password;
    request.headers.set("Authorization",
                        "Basic " + Base64Encode(credentials.toRawUTF8(),
                                                 static_cast<std::uint32_t>(credentials.getNumBytesAsUTF8()))
                                        .ToJuce());

    std::weak_ptr<QELWebService*> weak = alive;
    auto onDone = [weak, typeId, customInfo](const HttpResponse& response) {
        const auto owner = weak.lock();
        if (owner == nullptr)
            return;
        QELWebService& self = **owner;
        --self.inFlight;
        if (response.status < 200 || response.status > 299)
        {
            TraceStream() << "HTTP error code " << response.status << std::endl;
            self.requestFailed.Emit(typeId, customInfo);
            return;
        }
        const auto* data = static_cast<const char*>(response.body.getData());
        const auto size = static_cast<int>(response.body.getSize());
        const juce::String text = size > 0 && juce::CharPointer_UTF8::isValidString(data, size)
                                      ? juce::String::fromUTF8(data, size)
                                      : juce::String();
        self.requestDone.Emit(text, typeId, customInfo);
    };
    auto onFail = [weak, typeId, customInfo](const juce::String& description, int code) {
        TraceStream() << description << "  " << code << std::endl;
        const auto owner = weak.lock();
        if (owner == nullptr)
            return;
        QELWebService& self = **owner;
        --self.inFlight;
        self.requestFailed.Emit(typeId, customInfo);
    };

    if (transport == nullptr || ! transport->Send(request, std::move(onDone), std::move(onFail)))
        return false;
    ++inFlight;
    return true;
}

} // namespace qel
