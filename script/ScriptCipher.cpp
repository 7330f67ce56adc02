#include "script/ScriptCipher.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

#include "vfs/LightCrypt.h"

namespace qel
{

namespace scriptcipher
{

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::mutex& SettingsLock()
{
    static std::mutex lock;
    return lock;
}

ScriptCipherSettings& SettingsStore()
{
    static ScriptCipherSettings settings;
    return settings;
}

std::string EncodeBase64(const std::string& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3)
    {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
    }
    return out;
}

int Base64Value(char c) noexcept
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string DecodeBase64(std::string_view text)
{
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text)
    {
        if (c == '=')
            break;
        const int value = Base64Value(c);
        if (value < 0)
            continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

} // namespace scriptcipher

ScriptCipherSettings ScriptCipherSettings::Get()
{
    const std::lock_guard<std::mutex> lock(scriptcipher::SettingsLock());
    return scriptcipher::SettingsStore();
}

void ScriptCipherSettings::Set(const ScriptCipherSettings& settings)
{
    const std::lock_guard<std::mutex> lock(scriptcipher::SettingsLock());
    scriptcipher::SettingsStore() = settings;
}

String EncipherScriptText(const String& text, const std::string& key)
{
    const std::string_view plain(text.CStr(), std::strlen(text.CStr()));
    if (plain.empty())
        return String("");
    LightCrypt cipher;
    cipher.SetKey(key);
    std::string enciphered;
    enciphered.reserve((plain.size() + 7) / 8 * 8);
    for (std::size_t i = 0; i < plain.size(); i += 8)
    {
        std::array<char, 8> block {};
        std::memcpy(block.data(), plain.data() + i, std::min<std::size_t>(8, plain.size() - i));
        cipher.Encrypt(block.data(), block.data(), 1, 0);
        enciphered.append(block.data(), block.size());
    }
    return String(scriptcipher::EncodeBase64(enciphered));
}

String DecipherScriptText(const String& text, const std::string& key)
{
    const std::string bytes = scriptcipher::DecodeBase64(text.View());
    LightCrypt cipher;
    cipher.SetKey(key);
    std::string plain;
    plain.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 8)
    {
        std::array<char, 8> block {};
        std::memcpy(block.data(), bytes.data() + i, std::min<std::size_t>(8, bytes.size() - i));
        cipher.Decrypt(block.data(), block.data(), 1, 0);
        plain.append(block.data(), ::strnlen(block.data(), block.size()));
    }
    return String(std::move(plain));
}

} // namespace qel
