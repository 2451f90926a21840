# tavik_precompile(<target> <header>...) builds the headers once, for other targets to reuse.
function(tavik_precompile target)
  file(CONFIGURE OUTPUT ${target}.cpp CONTENT "")
  add_library(${target} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
  target_compile_options(${target} PRIVATE ${TAVIK_WARNINGS})
  target_precompile_headers(${target} PRIVATE
    <algorithm> <chrono> <condition_variable> <filesystem> <functional> <map> <memory> <mutex> <optional> <set>
    <shared_mutex> <span> <stop_token> <string> <thread> <variant> <vector>
    <fmt/format.h> <nlohmann/json.hpp> <tl/expected.hpp> ${ARGN})
endfunction()

function(tavik_configure target precompiled)
  target_compile_options(${target} PRIVATE ${TAVIK_WARNINGS})
  target_precompile_headers(${target} REUSE_FROM ${precompiled})
endfunction()

# tavik_library(<name> [PUBLIC <library>...] [PRIVATE <library>...] [EXCLUDE <regex>])
# makes tavik_<name> from the sources in and below the current folder.
function(tavik_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cpp)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX ${ARG_EXCLUDE})
  endif()
  add_library(tavik_${name} STATIC ${sources})
  target_include_directories(tavik_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tavik_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  tavik_configure(tavik_${name} tavik_pch)
endfunction()

# tavik_embed(<target> <file>...) compiles files into the target; relative names are below resources/.
# hooks/secrets-inject.cjs becomes `std::string_view resources::secrets_inject_cjs()`,
# declared in "resources/secrets_inject_cjs.h".
function(tavik_embed target)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  foreach(file IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/resources)
    cmake_path(GET file FILENAME name)
    string(MAKE_C_IDENTIFIER ${name} symbol)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/resource.h.in ${folder}/resources/${symbol}.h @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/resource.s.in ${folder}/${symbol}.s @ONLY)
    # Assembled outside ccache, which would not notice that the included file changed.
    add_custom_command(OUTPUT ${folder}/${symbol}.o
      COMMAND ${CMAKE_C_COMPILER} -c ${folder}/${symbol}.s -o ${folder}/${symbol}.o
      DEPENDS ${file} ${folder}/${symbol}.s COMMENT "Embedding ${name}" VERBATIM)
    target_sources(${target} PRIVATE ${folder}/${symbol}.o)
  endforeach()
  target_include_directories(${target} PRIVATE ${folder})
endfunction()
