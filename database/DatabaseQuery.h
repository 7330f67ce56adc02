#pragma once

#include "database/Sqlite3.h"

#include <map>
#include <string>
#include <vector>

namespace qel
{

/** Which rows a table model loads: the text after " WHERE " and the values bound to it.

    The leading condition is a text value (bound, so any quote or SQL inside it is taken
    literally) or raw SQL written by the code. Full-text terms match the "qsb_search" table: every
    term must match, a column term only in its column (file_id, name, type, description, rating,
    tags, filepath or volume). A plain term is one quoted prefix phrase ("piano" finds the token
    "piano.qelp": the full stop is a token character), a column term one prefix token per word of
    it; either way FTS operators in outside text ("OR", "-", "NEAR", quotes) are words, not syntax.
    The match text is bound too.

    A plain value; any thread. */
class DatabaseQuery
{
public:
    DatabaseQuery() = default;
    /** A quoted condition: the text as one bound value. */
    explicit DatabaseQuery(const std::string& text);
    /** quote false: the text is raw SQL (code only, never outside text). */
    DatabaseQuery(const std::string& text, bool quote);

    void SetQuotedCondition(const std::string& text);
    void AddTerm(const std::string& term) { terms.push_back(term); }
    void AddColumnTerm(const std::string& column, const std::string& term) { columnTerms[column] = term; }
    void SetExtraClause(const std::string& clause) { extraClause = clause; }
    void SetFinalClause(const std::string& clause) { finalClause = clause; }

    /** The WHERE text with "?" for every bound value. */
    [[nodiscard]] std::string WhereText() const;
    /** The values, in the order of their "?". */
    [[nodiscard]] std::vector<sqlite3x::sql_value> Parameters() const;
    /** The full-text match expression (empty without terms). */
    [[nodiscard]] std::string MatchText() const;

    /** "(" a " = " b ")". */
    [[nodiscard]] static DatabaseQuery Equals(const DatabaseQuery& a, const DatabaseQuery& b);

private:
    std::string condition;
    std::vector<sqlite3x::sql_value> conditionValues;
    std::string finalClause;
    std::string extraClause;
    std::vector<std::string> terms;
    std::map<std::string, std::string> columnTerms;
};

} // namespace qel
