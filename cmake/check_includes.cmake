# cmake -DSWK_ROOT=... -DSWK_RULES=... -DSWK_STAMP=... -P check_includes.cmake
#
# Checks every target's rule written by include_rules.cmake: each of its
# sources, and the header of the same name beside each, may include
# ("folder/file.h") only from the folders of what it links directly, and of
# those only from the folders its folder's rule names. A header with no
# source of its name is held to what any target of its folder may include.
# Every break is listed, then the step fails; all kept, it touches SWK_STAMP.
cmake_minimum_required(VERSION 3.20)
include("${SWK_RULES}")

set(errors "")
set(seen_headers "")

# Appends to errors each include of file from outside linked (the folders
# of what it links) or declared (its folder's rule, "*": none stated).
function(check_file file linked declared who)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  file(RELATIVE_PATH shown "${SWK_ROOT}" "${file}")
  string(REPLACE ";" ", " linked_text "${linked}")
  string(REPLACE ";" ", " declared_text "${declared}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(included "${CMAKE_MATCH_1}")
    if(NOT included MATCHES "/" OR NOT EXISTS "${SWK_ROOT}/${included}")
      continue()  # beside the file itself, or not one of the project's headers
    endif()
    get_filename_component(folder "${included}" DIRECTORY)
    if(NOT declared STREQUAL "*" AND NOT folder IN_LIST declared)
      string(APPEND errors
             "  ${shown}: #include \"${included}\": ${who}; its folder's rule allows "
             "only ${declared_text}\n")
    elseif(NOT folder IN_LIST linked)
      string(APPEND errors
             "  ${shown}: #include \"${included}\": ${who}, so it may include only from "
             "${linked_text}; link the library of ${folder}/ it uses\n")
    endif()
  endforeach()
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

foreach(target IN LISTS SWK_RULE_TARGETS)
  set(folder "${SWK_RULE_${target}_FOLDER}")
  set(linked "${SWK_RULE_${target}_ALLOWED}")
  set(declared "${SWK_RULE_${target}_DECLARED}")
  list(APPEND folder_linked_${folder} ${linked})
  if(declared STREQUAL "*")
    set(folder_open_${folder} TRUE)
  else()
    list(APPEND folder_declared_${folder} ${declared})
  endif()
  set(links "${SWK_RULE_${target}_LINKS}")
  if(links STREQUAL "")
    set(links "none of the project's libraries")
  endif()
  string(REPLACE ";" ", " links "${links}")
  set(who "${target} (in ${folder}/) links ${links}")
  foreach(source IN LISTS SWK_RULE_${target}_SOURCES)
    check_file("${source}" "${linked}" "${declared}" "${who}")
    get_filename_component(source_dir "${source}" DIRECTORY)
    get_filename_component(stem "${source}" NAME_WE)
    set(header "${source_dir}/${stem}.h")
    if(EXISTS "${header}" AND NOT header IN_LIST seen_headers)
      list(APPEND seen_headers "${header}")
      check_file("${header}" "${linked}" "${declared}" "${who}")
    endif()
  endforeach()
endforeach()

foreach(folder IN LISTS SWK_RULE_FOLDERS)
  set(linked ${folder_linked_${folder}})
  list(REMOVE_DUPLICATES linked)
  set(declared "*")
  if(NOT folder_open_${folder})
    set(declared ${folder_declared_${folder}})
    list(REMOVE_DUPLICATES declared)
  endif()
  file(GLOB headers "${SWK_ROOT}/${folder}/*.h")
  foreach(header IN LISTS headers)
    if(NOT header IN_LIST seen_headers)
      check_file("${header}" "${linked}" "${declared}"
                 "a header of ${folder}/ with no source of its name (held to any target there)")
    endif()
  endforeach()
endforeach()

if(NOT errors STREQUAL "")
  message(FATAL_ERROR
          "Include rule broken. A target includes from its own folder and from the "
          "folders of the project's libraries it links directly, and of those only from "
          "the folders named by swk_folder_rule() at the top of its folder's "
          "CMakeLists.txt. Link the library the header belongs to where the rule allows "
          "it, or move the code to the folder it belongs in.\n${errors}")
endif()
file(TOUCH "${SWK_STAMP}")
