#include "database/DatabaseQuery.h"

#include <cctype>

namespace qel
{
namespace
{

// A plain term as one quoted prefix phrase: inside quotes FTS operators are words. A double
// quote cannot be escaped inside a phrase; the tokenizer treats it as a separator anyway.
std::string QueryPhrase(const std::string& term)
{
    std::string phrase = "\"";
    for (const char c : term)
        phrase += c == '"' ? ' ' : c;
    return phrase + "*\"";
}

// A column term: FTS4 takes no phrase after "column:", so each token of the term becomes its own
// "column:token*". Only token characters are kept (letters, digits, '.', and every byte of a
// multi-byte character); anything else separates tokens, so no operator can form.
std::string QueryColumnTokens(const std::string& column, const std::string& term)
{
    std::string text, token;
    auto flush = [&] {
        if (!token.empty())
            text += column + ":" + token + "* ";
        token.clear();
    };
    for (const char c : term)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '.' || byte >= 0x80)
            token += c;
        else
            flush();
    }
    flush();
    return text;
}

} // namespace

DatabaseQuery::DatabaseQuery(const std::string& text)
{
    SetQuotedCondition(text);
}

DatabaseQuery::DatabaseQuery(const std::string& text, bool quote)
{
    if (quote)
        SetQuotedCondition(text);
    else
        condition = text;
}

void DatabaseQuery::SetQuotedCondition(const std::string& text)
{
    condition = "?";
    conditionValues = { text };
}

std::string DatabaseQuery::MatchText() const
{
    std::string match;
    for (const auto& term : terms)
        match += QueryPhrase(term) + " ";
    for (const auto& [column, term] : columnTerms)
        match += QueryColumnTokens(column, term);
    return match;
}

std::string DatabaseQuery::WhereText() const
{
    std::string text = condition;
    if (!terms.empty() || !columnTerms.empty())
    {
        if (!condition.empty())
            text += " and ";
        text += "id in (SELECT file_id FROM qsb_search WHERE qsb_search match ?) ";
    }
    return text + extraClause + finalClause;
}

std::vector<sqlite3x::sql_value> DatabaseQuery::Parameters() const
{
    auto values = conditionValues;
    if (!terms.empty() || !columnTerms.empty())
        values.emplace_back(MatchText());
    return values;
}

DatabaseQuery DatabaseQuery::Equals(const DatabaseQuery& a, const DatabaseQuery& b)
{
    DatabaseQuery query("(" + a.WhereText() + " = " + b.WhereText() + ")", false);
    query.conditionValues = a.Parameters();
    const auto right = b.Parameters();
    query.conditionValues.insert(query.conditionValues.end(), right.begin(), right.end());
    return query;
}

} // namespace qel
