# tavik_embed_pages(<target>) builds ui/ and embeds its files, compressed, as `resources::pages_pack()`.
function(tavik_embed_pages target)
  find_program(NODE node REQUIRED)
  find_program(NPM npm REQUIRED)
  set(ui ${PROJECT_SOURCE_DIR}/ui)
  set(packer ${PROJECT_SOURCE_DIR}/cmake/pack-pages.mjs)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/pages)
  file(GLOB settings CONFIGURE_DEPENDS ${ui}/*.html ${ui}/*.json ${ui}/*.ts)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ui}/src/*)

  add_custom_command(OUTPUT ${folder}.pack
    COMMAND ${NPM} run --silent build -- --outDir ${folder}
    COMMAND ${NODE} ${packer} ${folder} ${folder}.pack $<IF:$<CONFIG:Debug>,1,11>
    DEPENDS ${settings} ${sources} ${packer}
    WORKING_DIRECTORY ${ui} COMMENT "Building the pages" VERBATIM)
  tavik_embed(${target} ${folder}.pack)
endfunction()
