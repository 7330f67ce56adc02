/*
 * Holds the database schema as one SQL text and cuts it into statements that can be run one at a
 * time. The triggers copy each change of a file row, or of its tags, into qsb_search by way of the
 * qsb_search_string view, so code that writes the tables need not touch the search table. On
 * deleting a file, its search row goes before its tag links, so the tag trigger's condition finds
 * nothing left to update. The virtual table is the one create without "if not exists": running it
 * where the table exists is an error.
 */
#include "database/FileDatabase.h"

#include <sstream>

namespace qel
{
namespace
{

// One statement per block; blocks are separated by an empty line, "--" lines are comments.
constexpr const char* fileDatabaseSchemaScript = R"SQL(
-- One row per indexed file.
create table if not exists qsb_file ( id integer not null primary key autoincrement,
  name varchar(1024) not null, description text not null default '', rating integer default 0,
  filepath text not null unique, type varchar(1024) not null default '',
  volume varchar(1024) not null default '' );

create table if not exists qsb_volume ( id integer not null primary key autoincrement,
  name varchar(512) not null unique, byteSize integer default 0 );

create table if not exists qsb_tag ( id integer not null primary key autoincrement,
  name varchar(512) not null unique );

create table if not exists qsb_file_tag ( id integer not null primary key autoincrement,
  file_id integer not null references qsb_file(id), tag_id integer not null references qsb_tag(id),
  unique(file_id, tag_id) );

create table if not exists qsb_version ( id integer not null primary key autoincrement,
  version integer not null unique );

insert or ignore into qsb_version (version) values(3);

-- A file's tags joined by ", ", or the empty text.
create view if not exists qsb_searchview as select id, name, type, description, rating,
  coalesce((select group_concat(qsb_tag.name, ', ') from qsb_tag, qsb_file_tag where qsb_tag.id = qsb_file_tag.tag_id and qsb_file.id = qsb_file_tag.file_id),"")
  as tags, filepath, volume from qsb_file;

create view if not exists qsb_search_string as select id as file_id, name, type, description, rating,
  coalesce((select group_concat(qsb_tag.name, ', ') from qsb_tag, qsb_file_tag where qsb_tag.id = qsb_file_tag.tag_id and qsb_file.id = qsb_file_tag.file_id),"")
  as tags, filepath, volume from qsb_file;

create view if not exists qsb_tag_count_view as select id, name, (select count(qsb_file_tag.tag_id)
  from qsb_file_tag where qsb_file_tag.tag_id = qsb_tag.id) as tag_count from qsb_tag
  where tag_count>0 order by tag_count desc;

-- The full stop is part of a token, so a file name with its extension is one token.
create virtual table qsb_search using fts4(file_id, name, type, description, rating, tags, filepath,
  volume, tokenize=unicode61 "tokenchars=.");

create trigger if not exists file_insert after insert on qsb_file for each row begin
  insert into qsb_search (file_id, name, type, description, rating, tags, filepath, volume)
  select file_id, name, type, description, rating, tags, filepath, volume from qsb_search_string
  where qsb_search_string.file_id=new.id; end;

create trigger if not exists file_update after update on qsb_file for each row begin
  delete from qsb_search where file_id=new.id;
  insert into qsb_search (file_id, name, type, description, rating, tags, filepath, volume)
  select file_id, name, type, description, rating, tags, filepath, volume from qsb_search_string
  where qsb_search_string.file_id=new.id; end;

create trigger if not exists file_delete after delete on qsb_file for each row begin
  delete from qsb_search where file_id=old.id; delete from qsb_file_tag where file_id=old.id; end;

create trigger if not exists file_tag_insert after insert on qsb_file_tag for each row
  when exists (select file_id from qsb_search where qsb_search.file_id=new.file_id) begin
  update qsb_search set tags = (select tags from qsb_search_string where qsb_search_string.file_id=new.file_id)
  where qsb_search.file_id=new.file_id; end;

create trigger if not exists file_tag_delete after delete on qsb_file_tag for each row
  when exists (select file_id from qsb_search where qsb_search.file_id=old.file_id) begin
  update qsb_search set tags = (select tags from qsb_search_string where qsb_search_string.file_id=old.file_id)
  where qsb_search.file_id=old.file_id; end;
)SQL";

} // namespace

// Splits on empty lines rather than semicolons, because a trigger's body contains semicolons of
// its own and must stay whole. A new statement in the script therefore needs an empty line before
// it, and no empty line inside it; two statements in one block would come out as a single entry.
std::vector<std::string> FileDatabase::SchemaStatements()
{
    std::vector<std::string> statements;
    std::string current;
    std::istringstream lines(fileDatabaseSchemaScript);
    for (std::string line; std::getline(lines, line);)
    {
        const auto first = line.find_first_not_of(" \t\r");
        // Drops indentation and a trailing carriage return: for "  end;  " first is 2 and the last
        // kept index 5, giving the 4 characters "end;". A line of nothing but blanks becomes empty
        // and so ends a block.
        const auto trimmed = first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        // Tested before the empty-line case, so a comment line neither ends a block nor adds to
        // it. Only whole-line comments work: after the lines are joined, a "--" behind some SQL
        // would comment out the rest of its statement.
        if (trimmed.rfind("--", 0) == 0)
            continue;
        if (trimmed.empty())
        {
            // The script's leading empty line, or several in a row, would otherwise yield empty
            // statements.
            if (!current.empty())
                statements.push_back(current);
            current.clear();
            continue;
        }
        // The space keeps the last word of one line apart from the first word of the next.
        current += (current.empty() ? "" : " ") + trimmed;
    }
    // The script ends without an empty line, so its last trigger is still waiting here.
    if (!current.empty())
        statements.push_back(current);
    return statements;
}

} // namespace qel
