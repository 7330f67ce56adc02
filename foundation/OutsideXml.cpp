#include "foundation/OutsideXml.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace qel
{

// tinyxml2 counts the document as one level and refuses the level that reaches its limit.
static_assert(::TINYXML2_MAX_ELEMENT_DEPTH >= OutsideXmlLimits::nestingDepth + 2,
              "tinyxml2 must read every document the nesting bound lets through");

namespace outside_xml
{

// tinyxml2's own character classes, so the scan reads tags where tinyxml2 does.
bool IsSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsNameStart(char c) noexcept
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 128 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == ':' || c == '_';
}

bool IsNameChar(char c) noexcept
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool IsPredefined(std::string_view name) noexcept
{
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

std::string Limit(const char* before, std::size_t limit, const char* after)
{
    return std::string(before) + std::to_string(limit) + after;
}

// Text that tinyxml2 would refuse too is refused without a message: its reader says no more.
const char* const notWellFormed = "";
const char* const doctypeNotWellFormed = "The document's DOCTYPE is not well-formed";

struct Entity
{
    std::string_view value;
    bool external = false;
    bool open = false; // being expanded: a use inside itself is a cycle
};

class Scan
{
public:
    explicit Scan(std::string_view text) : source(text) { out.reserve(text.size()); }

    void Run()
    {
        std::string_view text = source;
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        (void) Content(text, true);
    }

    std::string out;
    std::string message;
    bool refused = false;

private:
    std::string_view source;
    std::unordered_map<std::string_view, Entity> entities;
    bool declarationsStopped = false; // after a parameter entity that is not read
    std::size_t entityBytes = 0;
    int entityNesting = 0;
    int elements = 0;
    int depth = 0;
    bool rootSeen = false;
    bool declarationsOnly = true; // nothing but whitespace and XML declarations so far

    bool Refuse(std::string why)
    {
        if (! refused)
            message = std::move(why);
        refused = true;
        return false;
    }

    static void SkipSpace(std::string_view text, std::size_t& at) noexcept
    {
        while (at < text.size() && IsSpace(text[at]))
            ++at;
    }

    static void SkipName(std::string_view text, std::size_t& at) noexcept
    {
        while (at < text.size() && IsNameChar(text[at]))
            ++at;
    }

    // Copies text from at up to and including the end mark; false when the mark never comes.
    bool CopyThrough(std::string_view text, std::size_t& at, std::string_view mark, bool keep)
    {
        const std::size_t end = text.find(mark, at);
        if (end == std::string_view::npos)
            return Refuse(notWellFormed);
        if (keep)
            out.append(text.substr(at, end + mark.size() - at));
        at = end + mark.size();
        return true;
    }

    // Content of the document (document true) or an entity's replacement text in content.
    bool Content(std::string_view text, bool document)
    {
        std::size_t at = 0;
        while (at < text.size())
        {
            const std::string_view rest = text.substr(at);
            if (rest[0] == '&' && ! entities.empty())
            {
                if (! Reference(text, at, 0))
                    return false;
                continue;
            }
            if (rest[0] != '<')
            {
                const std::size_t end = std::min(text.find('<', at), entities.empty() ? text.size() : text.find('&', at));
                const std::string_view run = text.substr(at, std::min(end, text.size()) - at);
                if (declarationsOnly && std::any_of(run.begin(), run.end(), [](char c) { return ! IsSpace(c); }))
                    declarationsOnly = false;
                out.append(run);
                at += run.size();
                continue;
            }

            bool ok = true;
            if (rest.starts_with("<!--"))
                ok = CopyThrough(text, at, "-->", true);
            else if (rest.starts_with("<![CDATA["))
                ok = CopyThrough(text, at, "]]>", true);
            else if (rest.starts_with("<?"))
            {
                // Only a leading XML declaration is kept: tinyxml2 refuses an instruction after
                // other nodes, and the toolkit's reader knows only the declaration.
                const bool declaration = document && declarationsOnly && rest.size() > 5 && rest.starts_with("<?xml")
                                      && (IsSpace(rest[5]) || rest[5] == '?');
                if (! CopyThrough(text, at, "?>", declaration))
                    return false;
                if (declaration)
                    declarationsOnly = false;
                continue;
            }
            else if (document && ! rootSeen && rest.starts_with("<!DOCTYPE"))
                ok = Doctype(text, at);
            else if (rest.starts_with("<!"))
                ok = CopyThrough(text, at, ">", true);
            else
            {
                ok = Tag(text, at);
                rootSeen = true;
            }
            if (! ok)
                return false;
            declarationsOnly = false;
        }
        return true;
    }

    // A start, end or empty-element tag at text[at] == '<', read as tinyxml2 reads it (an end
    // tag may carry attributes too, and "</a/>" is an empty element).
    bool Tag(std::string_view text, std::size_t& at)
    {
        std::size_t p = at + 1;
        SkipSpace(text, p);
        const bool closing = p < text.size() && text[p] == '/';
        if (closing)
            ++p;
        if (p >= text.size() || ! IsNameStart(text[p]))
            return Refuse(notWellFormed);
        SkipName(text, p);
        out.append(text.substr(at, p - at));

        std::size_t attributes = 0;
        for (;;)
        {
            const std::size_t space = p;
            SkipSpace(text, p);
            out.append(text.substr(space, p - space));
            if (p >= text.size())
                return Refuse(notWellFormed);
            if (text[p] == '>')
            {
                out += '>';
                at = p + 1;
                if (closing)
                    depth = std::max(0, depth - 1);
                else if (! CountElement() || ! Open())
                    return false;
                return true;
            }
            if (text.substr(p, 2) == "/>")
            {
                out += "/>";
                at = p + 2;
                return CountElement();
            }
            if (! IsNameStart(text[p]))
                return Refuse(notWellFormed);
            if (++attributes > OutsideXmlLimits::attributesPerElement)
                return Refuse(Limit("An element has more than ", OutsideXmlLimits::attributesPerElement,
                                    " attributes (the limit for one element)"));
            const std::size_t name = p;
            SkipName(text, p);
            SkipSpace(text, p);
            if (p >= text.size() || text[p] != '=')
                return Refuse(notWellFormed);
            ++p;
            SkipSpace(text, p);
            if (p >= text.size() || (text[p] != '"' && text[p] != '\''))
                return Refuse(notWellFormed);
            const char quote = text[p];
            const std::size_t value = p + 1;
            const std::size_t end = text.find(quote, value);
            if (end == std::string_view::npos)
                return Refuse(notWellFormed);
            out.append(text.substr(name, value - name));
            if (! AttributeText(text.substr(value, end - value), quote, false))
                return false;
            out += quote;
            p = end + 1;
        }
    }

    bool CountElement()
    {
        if (++elements > OutsideXmlLimits::elementsPerDocument)
            return Refuse(Limit("The document has more than ", OutsideXmlLimits::elementsPerDocument,
                                " elements (the limit for a document)"));
        return true;
    }

    bool Open()
    {
        if (++depth > OutsideXmlLimits::nestingDepth)
            return Refuse(Limit("Elements are nested more than ", OutsideXmlLimits::nestingDepth,
                                " deep (the limit for a document)"));
        return true;
    }

    // An attribute's value; an entity's text (fromEntity) has its quote and '<' written as
    // references, as the value would have held them.
    bool AttributeText(std::string_view value, char quote, bool fromEntity)
    {
        if (entities.empty())
        {
            out.append(value);
            return true;
        }
        std::size_t at = 0;
        while (at < value.size())
        {
            const char c = value[at];
            if (c == '&')
            {
                if (! Reference(value, at, quote))
                    return false;
            }
            else
            {
                if (fromEntity && c == quote)
                    out += c == '"' ? "&quot;" : "&apos;";
                else if (fromEntity && c == '<')
                    out += "&lt;";
                else
                    out += c;
                ++at;
            }
        }
        return true;
    }

    // "&name;" at text[at]: a declared entity is replaced by its text (inside an attribute value
    // when quote is not 0); any other reference is left for tinyxml2.
    bool Reference(std::string_view text, std::size_t& at, char quote)
    {
        std::size_t p = at + 1;
        if (p < text.size() && IsNameStart(text[p]))
        {
            SkipName(text, p);
            if (p < text.size() && text[p] == ';')
                if (const auto found = entities.find(text.substr(at + 1, p - at - 1)); found != entities.end())
                {
                    at = p + 1;
                    return Expand(found->first, found->second, quote);
                }
        }
        out += '&';
        ++at;
        return true;
    }

    bool Expand(std::string_view name, Entity& entity, char quote)
    {
        if (entity.external)
            return Refuse("The entity '" + std::string(name) + "' is external and is not read");
        if (entity.open)
            return Refuse("The entity '" + std::string(name) + "' refers to itself");
        if (entityNesting >= OutsideXmlLimits::entityNesting)
            return Refuse(Limit("Entities are nested more than ", OutsideXmlLimits::entityNesting,
                                " deep (the limit for a document)"));
        // An empty entity counts a byte, so uses of nothing cannot be multiplied without bound.
        entityBytes += std::max<std::size_t>(1, entity.value.size());
        if (entityBytes > OutsideXmlLimits::entityBytes)
            return Refuse(Limit("The document's entities expand to more than ", OutsideXmlLimits::entityBytes,
                                " bytes (the limit for a document)"));
        entity.open = true;
        ++entityNesting;
        const bool ok = quote != 0 ? AttributeText(entity.value, quote, true) : Content(entity.value, false);
        --entityNesting;
        entity.open = false;
        return ok;
    }

    // "<!DOCTYPE" at text[at]: read for its internal entities and left out of the text, so
    // neither tinyxml2 (which ends it at its first '>') nor the toolkit reads it. Its external
    // subset is never read.
    bool Doctype(std::string_view text, std::size_t& at)
    {
        std::size_t p = at + 9;
        while (p < text.size())
        {
            const char c = text[p];
            if (c == '"' || c == '\'')
            {
                const std::size_t end = text.find(c, p + 1);
                if (end == std::string_view::npos)
                    break;
                p = end + 1;
            }
            else if (c == '[')
            {
                ++p;
                if (! InternalSubset(text, p))
                    return false;
            }
            else if (c == '>')
            {
                at = p + 1;
                return true;
            }
            else
                ++p;
        }
        return Refuse(doctypeNotWellFormed);
    }

    bool InternalSubset(std::string_view text, std::size_t& p)
    {
        for (;;)
        {
            SkipSpace(text, p);
            const std::string_view rest = text.substr(std::min(p, text.size()));
            bool ok = true;
            if (rest.empty())
                ok = false;
            else if (rest[0] == ']')
            {
                ++p;
                return true;
            }
            else if (rest.starts_with("<!--"))
                ok = CopyThrough(text, p, "-->", false);
            else if (rest.starts_with("<?"))
                ok = CopyThrough(text, p, "?>", false);
            else if (rest.starts_with("<!ENTITY") && rest.size() > 8 && IsSpace(rest[8]))
                ok = EntityDeclaration(text, p);
            else if (rest.starts_with("<!"))
                ok = SkipDeclaration(text, p);
            else if (rest[0] == '%')
            {
                // A parameter entity is not read, and declarations after one may depend on it:
                // they are skipped, as a processor that does not read external entities does.
                ++p;
                SkipName(text, p);
                ok = p < text.size() && text[p] == ';';
                ++p;
                declarationsStopped = true;
            }
            else
                ok = false;
            if (! ok)
                return Refuse(doctypeNotWellFormed);
        }
    }

    // Any markup declaration up to its '>', across quoted strings.
    static bool SkipDeclaration(std::string_view text, std::size_t& p)
    {
        while (p < text.size() && text[p] != '>')
        {
            if (text[p] == '"' || text[p] == '\'')
            {
                const std::size_t end = text.find(text[p], p + 1);
                if (end == std::string_view::npos)
                    return false;
                p = end;
            }
            ++p;
        }
        if (p >= text.size())
            return false;
        ++p;
        return true;
    }

    bool EntityDeclaration(std::string_view text, std::size_t& p)
    {
        p += 8;
        SkipSpace(text, p);
        const bool parameter = p < text.size() && text[p] == '%';
        if (parameter)
        {
            ++p;
            SkipSpace(text, p);
        }
        if (p >= text.size() || ! IsNameStart(text[p]))
            return false;
        const std::size_t nameStart = p;
        SkipName(text, p);
        const std::string_view name = text.substr(nameStart, p - nameStart);
        SkipSpace(text, p);
        if (p >= text.size())
            return false;

        Entity entity;
        if (text[p] == '"' || text[p] == '\'')
        {
            const std::size_t end = text.find(text[p], p + 1);
            if (end == std::string_view::npos)
                return false;
            entity.value = text.substr(p + 1, end - p - 1);
            p = end + 1;
        }
        else
            entity.external = true; // SYSTEM or PUBLIC and its literals, read past below
        if (! SkipDeclaration(text, p))
            return false;

        // The first declaration of a name holds.
        if (! parameter && ! declarationsStopped && ! IsPredefined(name))
            entities.emplace(name, entity);
        return true;
    }
};

} // namespace outside_xml

PreparedOutsideXml PrepareOutsideXml(const char* text, std::size_t size)
{
    if (text == nullptr)
        return {};
    if (const void* zero = std::memchr(text, 0, size); zero != nullptr)
        size = static_cast<std::size_t>(static_cast<const char*>(zero) - text);
    outside_xml::Scan scan(std::string_view(text, size));
    scan.Run();
    if (scan.refused)
        return { {}, std::move(scan.message), true };
    return { std::move(scan.out), {}, false };
}

OutsideXmlResult ParseOutsideXml(tinyxml2::XMLDocument& document, const char* text, std::size_t size)
{
    PreparedOutsideXml prepared = PrepareOutsideXml(text, size);
    OutsideXmlResult result;
    if (prepared.refused)
    {
        (void) document.Parse("", 0); // empty and in error, as after a failed parse
        result.error = tinyxml2::XML_ERROR_PARSING;
        result.message = std::move(prepared.message);
        return result;
    }
    result.error = document.Parse(prepared.text.data(), prepared.text.size());
    return result;
}

} // namespace qel
