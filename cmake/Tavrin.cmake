# Shared helpers for the project's targets.

# tavrin_add_subdirectories(): adds every direct subfolder that has a CMakeLists.txt,
# so a folder can add its own sources and tests to its parent's target.
function(tavrin_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tavrin_add_test(name SOURCES a_test.cpp ... LIBS lib ... [LABELS label ...])
# One GoogleTest executable whose cases CTest runs one by one.
function(tavrin_add_test name)
  if(NOT TAVRIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()

# tavrin_embed(<target> HEADER <path/name.hpp> NAMESPACE <ns> FILES <file> ...)
# Builds files into the program: generates the header (included as "<path/name.hpp>")
# declaring one `extern const std::string_view` per file, named after the file name
# with every character other than a letter or digit turned into "_" ("static.glsl"
# gives static_glsl), and a source holding the bytes, added to <target>. Binary
# files work too: the view's size is the file's. A changed file is embedded anew.
function(tavrin_embed target)
  cmake_parse_arguments(E "" "HEADER;NAMESPACE" "FILES" ${ARGN})
  if(NOT E_HEADER OR NOT E_NAMESPACE OR NOT E_FILES)
    message(FATAL_ERROR "tavrin_embed: HEADER, NAMESPACE and FILES are required")
  endif()
  set(root ${PROJECT_BINARY_DIR}/embedded)
  set(header ${root}/${E_HEADER})
  string(REGEX REPLACE "\\.[^./]*$" ".cpp" source ${header})
  set(files)
  foreach(file IN LISTS E_FILES)
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND files ${file})
  endforeach()
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} "-DHEADER=${header}" "-DINCLUDE=${E_HEADER}" "-DSOURCE=${source}"
            "-DNAMESPACE=${E_NAMESPACE}" "-DFILES=${files}" -P ${TAVRIN_EMBED_SCRIPT}
    DEPENDS ${files} ${TAVRIN_EMBED_SCRIPT}
    COMMENT "Embedding ${E_HEADER}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source} ${header})
  target_include_directories(${target} PUBLIC ${root})
  # The command's rule belongs to targets of this directory only; a target made
  # in a parent directory (tavrin_display from tavrin_core/renderer) gets the files
  # built first through this one.
  string(MAKE_C_IDENTIFIER "embed_${E_HEADER}" generator)
  add_custom_target(${generator} DEPENDS ${header} ${source})
  add_dependencies(${target} ${generator})
endfunction()
set(TAVRIN_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TavrinEmbed.cmake)
