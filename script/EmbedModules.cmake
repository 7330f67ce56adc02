# Writes a C++ source holding every module file as a raw string: name = file name without ".lua".
string(REPLACE "|" ";" MODULES "${MODULES}")
set(texts "")
set(entries "")
set(count 0)
foreach(module IN LISTS MODULES)
  get_filename_component(name "${module}" NAME)
  string(REGEX REPLACE "\\.lua$" "" name "${name}")
  file(READ "${module}" text)
  string(APPEND texts "const char kModule${count}[] = R\"qelmodule(${text})qelmodule\";\n")
  string(APPEND entries "    { \"${name}\", kModule${count}, sizeof(kModule${count}) - 1 },\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUTPUT}" "// Generated from script/modules; do not edit.
#include \"script/ScriptModuleText.h\"

namespace qel
{
namespace
{
${texts}} // namespace

const ScriptModuleText kScriptModuleTexts[] = {
${entries}};

const std::size_t kScriptModuleCount = ${count};
} // namespace qel
")
