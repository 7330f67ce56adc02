/*
 * Answers typed setting lookups by opening, parsing and searching the domain's XML file anew on
 * each call, so an edit to the file shows at the next read. A getter builds a PreferencesFile on
 * its stack, finds the element by key, checks that the element's name is a kind it reads, then
 * converts the text. A value that is absent or of another kind gives the caller's default.
 * Separately, a static slot holds the process-wide store, which Create must fill before Instance
 * returns anything but null.
 */
#include "foundation/Preferences.h"

#include <juce_core/juce_core.h>
#include <tinyxml2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "foundation/OutsideXml.h"

namespace qel
{

namespace
{

constexpr const char* rootName = "Preferences";
constexpr const char* keyAttribute = "key";

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
juce::File ConfigurationFolder()
{
    // A relative or empty path fails the leading slash test and falls through to the home folder.
    if (const char* configHome = std::getenv("XDG_CONFIG_HOME"); configHome != nullptr && configHome[0] == '/')
        return juce::File(juce::String::fromUTF8(configHome));

    juce::File home;
    if (const char* homeVariable = std::getenv("HOME"); homeVariable != nullptr && homeVariable[0] == '/')
        home = juce::File(juce::String::fromUTF8(homeVariable));
    else
        home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    return home.getChildFile(".config");
}

// The parsed file, or nothing when it is missing or is not a preferences document.
class PreferencesFile
{
public:
    // Each early return leaves root null, which Find reports as an absent key, so callers need no
    // separate error path.
    explicit PreferencesFile(const juce::File& file)
    {
        juce::MemoryBlock bytes;
        if (! file.existsAsFile() || ! file.loadFileAsData(bytes) || bytes.getSize() == 0)
            return;
        if (! ParseOutsideXml(document, static_cast<const char*>(bytes.getData()), bytes.getSize()).Parsed())
            return;
        const tinyxml2::XMLElement* element = document.RootElement();
        if (element != nullptr && std::strcmp(element->Name(), rootName) == 0)
            root = element;
    }

    // The first value with the key, or null.
    [[nodiscard]] const tinyxml2::XMLElement* Find(const String& key) const
    {
        if (root == nullptr)
            return nullptr;
        // The search stops at the first matching key whatever its kind; a later duplicate of the
        // right kind is not considered.
        for (const auto* value = root->FirstChildElement(); value != nullptr; value = value->NextSiblingElement())
            if (const char* name = value->Attribute(keyAttribute); name != nullptr && key == name)
                return value;
        return nullptr;
    }

private:
    // Owns the elements that root and Find's results point to, so a getter must keep its
    // PreferencesFile alive until it has converted the value.
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* root = nullptr;
};

bool IsKind(const tinyxml2::XMLElement& value, const char* kind)
{
    return std::strcmp(value.Name(), kind) == 0;
}

String TextOf(const tinyxml2::XMLElement& value)
{
    // GetText gives null for an element without text, which is read here as an empty string.
    const char* text = value.GetText();
    return String(text != nullptr ? text : "");
}

// Characters of UTF-8 text: every byte that does not continue a character.
std::size_t CharacterCount(std::string_view text) noexcept
{
    std::size_t count = 0;
    // Continuation bytes have the top bits 10. The two bytes C3 A9 form one character: C3 is
    // counted, A9 is not.
    for (const char byte : text)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80)
            ++count;
    return count;
}

int HexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits to bytes; white space between digits is allowed. Nothing for anything else.
std::optional<std::vector<std::uint8_t>> DecodeHex(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    // The first digit of a pair waits here; -1 means none is waiting. For "C8", 12 waits, then (12
    // << 4) | 8 gives 200.
    int high = -1;
    for (const char c : text)
    {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        const int digit = HexDigit(c);
        if (digit < 0)
            return std::nullopt;
        if (high < 0)
            high = digit;
        else
        {
            bytes.push_back(static_cast<std::uint8_t>((high << 4) | digit));
            high = -1;
        }
    }
    // An odd number of digits leaves half a byte, which rejects the whole text. Empty text passes
    // and gives no bytes.
    if (high >= 0)
        return std::nullopt;
    return bytes;
}

} // namespace

Preferences::Preferences(const String& domain) : domain(domain) {}

juce::File Preferences::GetFile() const
{
    // getChildFile would take a slash in the name as a step into a subfolder.
    const String fileName = domain.ReplaceChar('/', '_').ReplaceChar('\\', '_') + ".xml";
    return ConfigurationFolder().getChildFile(folderName).getChildFile(fileName.ToJuce());
}

String Preferences::GetString(const String& key, const String& defaultValue) const
{
    const PreferencesFile file(GetFile());
    const tinyxml2::XMLElement* value = file.Find(key);
    if (value == nullptr || ! IsKind(*value, "string"))
        return defaultValue;

    String text = TextOf(*value);
    if (CharacterCount(text.View()) > maxValueLength)
        return String::Empty;
    return text.IsEmpty() ? String::Empty : text;
}

float Preferences::GetFloat(const String& key, float defaultValue) const
{
    const PreferencesFile file(GetFile());
    const tinyxml2::XMLElement* value = file.Find(key);
    if (value == nullptr || ! IsKind(*value, "data"))
        return defaultValue;

    // The String is a temporary that ends with this statement; the view into it is not kept, as
    // DecodeHex returns bytes of its own.
    const auto bytes = DecodeHex(TextOf(*value).View());
    if (! bytes || bytes->size() < sizeof(float) || bytes->size() > maxValueLength)
        return defaultValue;

    // The bytes are little-endian, as is every platform the engine runs on.
    float result = 0.0f;
    std::memcpy(&result, bytes->data(), sizeof(float));
    return result;
}

std::int32_t Preferences::GetInt(const String& key, std::int32_t defaultValue) const
{
    const PreferencesFile file(GetFile());
    const tinyxml2::XMLElement* value = file.Find(key);
    if (value == nullptr)
        return defaultValue;

    constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
    constexpr auto highest = std::numeric_limits<std::int32_t>::max();
    bool ok = false;
    if (IsKind(*value, "integer"))
    {
        // Read as 64 bits so that a number such as 3000000000 is seen as out of range instead of
        // being cut to 32 bits.
        const std::int64_t number = TextOf(*value).ToInt64(&ok, 10);
        if (ok && number >= lowest && number <= highest)
            return static_cast<std::int32_t>(number);
    }
    else if (IsKind(*value, "real"))
    {
        const double number = TextOf(*value).ToDouble(&ok);
        // All tests precede the cast, which is undefined for a double out of range. 2.5 and NaN
        // fail the trunc comparison; infinity passes it but fails the range.
        if (ok && std::trunc(number) == number && number >= lowest && number <= highest)
            return static_cast<std::int32_t>(number);
    }
    return defaultValue;
}

Preferences::Slot& Preferences::InstanceSlot()
{
    // Built on the first call, which C++ guards against concurrent callers; later changes to the
    // slot are not guarded.
    static Slot slot;
    return slot;
}

void Preferences::Create(Slot& slot, const String& first, const String& second)
{
    // A filled slot is left alone, so pointers already handed out by Instance stay valid.
    if (slot == nullptr)
        slot = std::make_unique<Preferences>(String("%1.%2").Arg(first).Arg(second));
}

} // namespace qel
