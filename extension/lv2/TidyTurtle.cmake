# Mends the LV2 description the toolkit's helper writes, so strict readers (lv2_validate) accept it:
# - the plug-in is also a doap:Project, the class its doap:maintainer and doap:release belong to;
# - no empty foaf:mbox (the maintainer has no mail address);
# - ui:noUserResize is a feature, not extension data, and opts:interface is extension data, not
#   a feature;
# - the state key the presets store ("Program") is declared as a property with a label.
# Usage: cmake -DBUNDLE=<folder of the .lv2 bundle> -DURI=<plug-in URI> -P TidyTurtle.cmake
foreach(name dsp.ttl ui.ttl manifest.ttl)
  if(NOT EXISTS "${BUNDLE}/${name}")
    message(FATAL_ERROR "${BUNDLE}/${name} is missing")
  endif()
  file(READ "${BUNDLE}/${name}" ${name})
endforeach()

string(REPLACE "\ta lv2:InstrumentPlugin ;" "\ta lv2:InstrumentPlugin , doap:Project ;" dsp.ttl "${dsp.ttl}")
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" dsp.ttl "${dsp.ttl}")

string(REPLACE "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;"
               "\t\topts:interface ,\n\t\tui:resize ;" ui.ttl "${ui.ttl}")
string(REPLACE "\tlv2:optionalFeature\n\t\tui:resize ,\n\t\topts:interface ,\n\t\topts:options ;"
               "\tlv2:optionalFeature\n\t\tui:resize ,\n\t\tui:noUserResize ,\n\t\topts:options ;" ui.ttl "${ui.ttl}")

set(program_property "<${URI}:Program>")
string(FIND "${manifest.ttl}" "${program_property}\n\ta " declared)
if(declared EQUAL -1)
  string(APPEND manifest.ttl "\n${program_property}\n"
    "\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
    "\trdfs:label \"Program\" ;\n"
    "\trdfs:range xsd:int .\n")
endif()

foreach(name dsp.ttl ui.ttl manifest.ttl)
  file(WRITE "${BUNDLE}/${name}" "${${name}}")
endforeach()
