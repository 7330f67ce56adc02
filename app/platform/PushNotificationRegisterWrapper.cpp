#include "app/platform/PushNotificationRegisterWrapper.h"

#include "app/platform/QELWebService.h"

namespace qel
{

PushNotificationRegisterWrapper::DeviceFacts PushNotificationRegisterWrapper::DeviceFacts::ForThisMachine(
    const NativeHooks& hooks)
{
    DeviceFacts facts;
    facts.project = "Kestrova Zell Zezud";
    facts.deviceType = hooks.getPlatformRawString();
    facts.language = juce::SystemStats::getUserLanguage();
    const juce::String region = juce::SystemStats::getUserRegion();
    if (region.isNotEmpty())
        facts.language << "-" << region;
    facts.osVersion = juce::SystemStats::getOperatingSystemName();
    facts.appVersion = hooks.getAppVersion();
    return facts;
}

PushNotificationRegisterWrapper::PushNotificationRegisterWrapper(QELWebService& serviceToUse,
                                                                 std::unique_ptr<PushNotificationRegister> sourceToUse,
                                                                 DeviceFacts factsToSend, std::ostream& logStream)
    : service(serviceToUse), typeId(serviceToUse.getNewTypeId()), source(std::move(sourceToUse)),
      facts(std::move(factsToSend)), log(logStream)
{
    service.requestDone.Connect(this, &PushNotificationRegisterWrapper::onRequestDone);
    service.requestFailed.Connect(this, &PushNotificationRegisterWrapper::onRequestFailed);
    if (source != nullptr)
        source->Register([this](const juce::String& token) { sendDeviceToken(token); });
}

PushNotificationRegisterWrapper::~PushNotificationRegisterWrapper()
{
    source.reset();
}

juce::String PushNotificationRegisterWrapper::RequestUrl(const juce::String& host)
{
    return "https://" + host + requestPath;
}

juce::String PushNotificationRegisterWrapper::BuildRequestBody(const juce::String& token, const DeviceFacts& facts)
{
    // The printed token comes between two delimiters (angle brackets on older systems); the
    // service wants what lies between them.
    const juce::String inner = token.length() >= 2 ? token.substring(1, token.length() - 1) : juce::String();
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("devicetoken", inner);
    object->setProperty("nb_inapp_purchased", 0);
    object->setProperty("project", facts.project);
    object->setProperty("devicetype", facts.deviceType);
    object->setProperty("countrycode", facts.language.substring(0, 2));
    object->setProperty("iosversion", facts.osVersion);
    object->setProperty("appversion", facts.appVersion);
    const juce::var json(object.release());
    return "token-data=" + juce::JSON::toString(json, false, 15);
}

void PushNotificationRegisterWrapper::sendDeviceToken(const juce::String& token)
{
    (void) service.postRequest(RequestUrl(service.GetConfig().host), BuildRequestBody(token, facts), typeId,
                               customInfo);
}

namespace
{
// Numbers the toolkit's JSON reader cannot take: it overflows on integers of more than 18 digits
// and on exponents of more than 3 digits (it reads them into an int), and after a minus sign it
// takes the next character for a digit, whatever it is (a minus at the end of the text makes it
// read past the end). The service's replies hold no numbers at all, so a reply with such a number
// outside its strings is refused before it is read. Strings are skipped as the reader skips them
// (both quote characters, a backslash escapes the next character).
bool HasUnreadableNumber(const juce::String& text)
{
    juce::juce_wchar quote = 0;
    int run = 0;
    bool afterNumber = false; // a digit came last, perhaps with a point after it
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const juce::juce_wchar c = *p;
        if (quote != 0)
        {
            if (c == '\\' && ! (p + 1).isEmpty())
                ++p;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (juce::CharacterFunctions::isDigit(c))
        {
            if (++run > 18)
                return true;
            afterNumber = true;
            continue;
        }
        if (c == '-' && ! (p + 1).findEndOfWhitespace().isDigit())
            return true;
        if ((c == 'e' || c == 'E') && afterNumber)
        {
            auto exponent = p + 1;
            if (*exponent == '-' || *exponent == '+')
                ++exponent;
            int digits = 0;
            for (; exponent.isDigit(); ++exponent)
                if (++digits > 3)
                    return true;
        }
        if (c == '"' || c == '\'')
            quote = c;
        run = 0;
        afterNumber = afterNumber && c == '.';
    }
    return false;
}
} // namespace

void PushNotificationRegisterWrapper::onRequestDone(juce::String response, int replyTypeId, juce::String)
{
    if (replyTypeId != typeId)
        return;
    juce::var reply;
    const bool parsed = ! HasUnreadableNumber(response) && juce::JSON::parse(response, reply).wasOk() && reply.isObject();
    if (! parsed || reply.getProperty("type", {}).toString() != "registerdevicetoken")
    {
        log << "Failed to register device for push" << std::endl;
        return;
    }
    if (reply.getProperty("return", {}).toString() == "success")
    {
        log << "Successfuly registered device for push" << std::endl;
        return;
    }
    log << "Failed to register device for push" << std::endl;
    log << reply.getProperty("info", {}).toString() << std::endl;
}

void PushNotificationRegisterWrapper::onRequestFailed(int replyTypeId, juce::String)
{
    if (replyTypeId == typeId)
        log << "Failed to register device for push" << std::endl;
}

} // namespace qel
