# cmake -DWORK=folder -P check_includes_test.cmake
#
# The include rules' check on a small tree of its own: each case is one
# target's rule and one include, and the check must pass, or fail naming the
# file, the include and why. A check that lets everything through would
# leave every folder's rule unguarded.
cmake_minimum_required(VERSION 3.20)

set(root "${WORK}/tree")
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${root}/low/low.h" "int Low();\n")
file(WRITE "${root}/high/high.h" "int High();\n")
file(WRITE "${root}/side/side.h" "int Side();\n")

set(failures "")
# case(name include linked declared expected): expected is "pass" or a text
# the failure must contain.
function(case name include linked declared expected)
  file(WRITE "${root}/mid/mid.cc" "#include \"mid/mid.h\"\n\n#include <string>\n\n${include}\n")
  file(WRITE "${root}/mid/mid.h" "#include \"low/low.h\"\n")
  file(WRITE "${WORK}/rules.cmake"
       "set(SWK_RULE_mid_FOLDER \"mid\")\n"
       "set(SWK_RULE_mid_ALLOWED \"${linked}\")\n"
       "set(SWK_RULE_mid_DECLARED \"${declared}\")\n"
       "set(SWK_RULE_mid_LINKS \"swk_low\")\n"
       "set(SWK_RULE_mid_SOURCES \"${root}/mid/mid.cc\")\n"
       "set(SWK_RULE_TARGETS \"mid\")\n"
       "set(SWK_RULE_FOLDERS \"mid\")\n")
  file(REMOVE "${WORK}/stamp")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSWK_ROOT=${root} -DSWK_RULES=${WORK}/rules.cmake
                          -DSWK_STAMP=${WORK}/stamp -P "${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake"
                  RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(expected STREQUAL "pass")
    if(NOT result EQUAL 0 OR NOT EXISTS "${WORK}/stamp")
      string(APPEND failures "${name}: refused: ${output}\n")
    endif()
  elseif(result EQUAL 0 OR EXISTS "${WORK}/stamp")
    string(APPEND failures "${name}: let through\n")
  else()
    string(FIND "${output}" "${expected}" at)
    if(at LESS 0)
      string(APPEND failures "${name}: said \"${output}\", not \"${expected}\"\n")
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(mid_h "mid/mid.h: #include \"low/low.h\"")
case("linked and allowed" "#include \"high/high.h\"" "mid;low;high" "mid;low;high" pass)
case("no rule stated: the links decide" "#include \"high/high.h\"" "mid;low;high" "*" pass)
case("system and unknown headers pass" "#include <vector>\n#include \"gen/made.h\"" "mid;low" "*" pass)
case("not linked" "#include \"high/high.h\"" "mid;low" "mid;low;high"
     "mid/mid.cc: #include \"high/high.h\": mid (in mid/) links swk_low, so it may include only from mid, low; link the library of high/")
case("linked but not in the folder's rule" "#include \"side/side.h\"" "mid;low;side" "mid;low"
     "mid/mid.cc: #include \"side/side.h\": mid (in mid/) links swk_low; its folder's rule allows only mid, low")
case("the header beside the source" "" "mid" "*"
     "${mid_h}: mid (in mid/) links swk_low, so it may include only from mid")
case("spaces inside the directive" "#  include  \"high/high.h\"" "mid;low" "*"
     "#include \"high/high.h\": mid (in mid/)")

file(REMOVE_RECURSE "${WORK}")
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "The include rules' check:\n${failures}")
endif()
message(STATUS "The include rules' check: every case as expected")
