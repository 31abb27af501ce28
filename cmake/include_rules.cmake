# The include rule every folder keeps, made a step of the build: a target
# may include (#include "folder/...") only from its own folder and from the
# folders of the project's libraries it links directly, and of those only
# from the folders its own folder's rule (swk_folder_rule) names. A wrong
# include, or an include whose library is not linked, fails the build with
# the file, the include and the rule.
#
# swk_include_rules() is called once every folder has been added: it writes
# each target's rule to include_rules_list.cmake in the build folder and adds
# the target swk_include_rules, which runs check_includes.cmake on every
# change of a checked file and on which every checked target depends.

# swk_folder_rule(USES folders... [TESTS_USE folders...]): the folders the
# code of the calling folder may include from besides its own, and those its
# tests (swk_test) may include from as well. Stated at the top of each
# folder's CMakeLists.txt; a folder that states none is held to its links
# alone.
function(swk_folder_rule)
  cmake_parse_arguments(R "" "" "USES;TESTS_USE" ${ARGN})
  set_property(DIRECTORY PROPERTY SWK_FOLDER_USES "${R_USES}")
  set_property(DIRECTORY PROPERTY SWK_FOLDER_TESTS_USE "${R_TESTS_USE}")
  set_property(DIRECTORY PROPERTY SWK_FOLDER_RULE TRUE)
endfunction()

# The folder of a directory, as includes name it ("ssh_files"); empty for
# the project's top folder and anything outside it.
function(swk_folder_of dir out)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${dir}")
  if(rel STREQUAL "" OR rel MATCHES "^\\.\\.")
    set(rel "")
  endif()
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

# Every target made in dir and the folders below it.
function(swk_targets_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    swk_targets_below("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(swk_include_rules)
  set(list_file "${PROJECT_BINARY_DIR}/include_rules_list.cmake")
  set(script "${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake")
  set(stamp "${PROJECT_BINARY_DIR}/include_rules.stamp")
  swk_targets_below("${PROJECT_SOURCE_DIR}" all)
  set(text "")
  set(checked "")
  set(folders "")
  set(watched "")
  foreach(target IN LISTS all)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    swk_folder_of("${dir}" folder)
    if(folder STREQUAL "")
      continue()
    endif()
    # The folders of the project's libraries it links directly.
    set(allowed "${folder}")
    set(links "")
    get_target_property(linked ${target} LINK_LIBRARIES)
    if(NOT linked)
      set(linked "")
    endif()
    foreach(item IN LISTS linked)
      if(item MATCHES "^\\$<" OR NOT TARGET "${item}")
        continue()
      endif()
      get_target_property(imported ${item} IMPORTED)
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(imported OR aliased)
        continue()
      endif()
      get_target_property(item_dir ${item} SOURCE_DIR)
      swk_folder_of("${item_dir}" item_folder)
      if(NOT item_folder STREQUAL "")
        list(APPEND allowed "${item_folder}")
        list(APPEND links "${item}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    # What its folder's rule lets it include; "*" where the folder states none.
    get_property(has_rule DIRECTORY "${dir}" PROPERTY SWK_FOLDER_RULE)
    set(declared "*")
    if(has_rule)
      get_property(uses DIRECTORY "${dir}" PROPERTY SWK_FOLDER_USES)
      set(declared "${folder}" ${uses})
      get_target_property(is_test ${target} SWK_TEST)
      if(is_test)
        get_property(tests_use DIRECTORY "${dir}" PROPERTY SWK_FOLDER_TESTS_USE)
        list(APPEND declared ${tests_use})
      endif()
    endif()
    # Its own sources; objects of another target are that target's.
    get_target_property(sources ${target} SOURCES)
    set(files "")
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|h)$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${source}")
        set(source "${dir}/${source}")
      endif()
      list(APPEND files "${source}")
      list(APPEND watched "${source}")
    endforeach()
    if(files STREQUAL "")
      continue()
    endif()
    list(APPEND checked ${target})
    list(APPEND folders "${folder}")
    string(APPEND text "set(SWK_RULE_${target}_FOLDER \"${folder}\")\n"
                       "set(SWK_RULE_${target}_ALLOWED \"${allowed}\")\n"
                       "set(SWK_RULE_${target}_DECLARED \"${declared}\")\n"
                       "set(SWK_RULE_${target}_LINKS \"${links}\")\n"
                       "set(SWK_RULE_${target}_SOURCES \"${files}\")\n")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  # A folder's headers are checked with the files of the same name, else
  # by every rule of the folder at once.
  foreach(folder IN LISTS folders)
    file(GLOB headers "${PROJECT_SOURCE_DIR}/${folder}/*.h")
    list(APPEND watched ${headers})
  endforeach()
  string(APPEND text "set(SWK_RULE_TARGETS \"${checked}\")\n"
                     "set(SWK_RULE_FOLDERS \"${folders}\")\n")
  file(CONFIGURE OUTPUT "${list_file}" CONTENT "${text}" @ONLY)
  add_custom_command(OUTPUT "${stamp}"
                     COMMAND "${CMAKE_COMMAND}" -DSWK_ROOT=${PROJECT_SOURCE_DIR}
                             -DSWK_RULES=${list_file} -DSWK_STAMP=${stamp} -P "${script}"
                     DEPENDS "${script}" "${list_file}" ${watched}
                     COMMENT "Checking each folder's include rule"
                     VERBATIM)
  add_custom_target(swk_include_rules ALL DEPENDS "${stamp}")
  foreach(target IN LISTS checked)
    add_dependencies(${target} swk_include_rules)
  endforeach()
endfunction()
