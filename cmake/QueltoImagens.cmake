# The program's own pictures (splash, side-column logo, window icon) are drawn as SVG in
# assets/svg and rendered at build time into the built assets folder, under the names and at the
# sizes the program loads. The source tree holds no rendered picture.
find_program(QUELTO_RSVG_CONVERT rsvg-convert)
if(NOT QUELTO_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found: it renders the program's pictures from assets/svg. "
                      "Install the package librsvg2-bin (scripts/dependencias.sh does).")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_quelto_svg ${CMAKE_SOURCE_DIR}/assets/svg)
set(_quelto_assets_bin ${QUELTO_BIN_DIR}/assets)
set(_quelto_icone_dir ${CMAKE_BINARY_DIR}/imagens)
file(MAKE_DIRECTORY ${_quelto_assets_bin} ${_quelto_icone_dir})
set(QUELTO_IMAGENS)

# quelto_renderizar_svg(<svg> <width> <height> <output>): one PNG, written under a temporary
# name and renamed, so a failed render leaves no picture behind for the next build to skip.
function(quelto_renderizar_svg svg largura altura saida)
  get_filename_component(_nome_svg ${svg} NAME)
  get_filename_component(_nome_saida ${saida} NAME)
  add_custom_command(OUTPUT ${saida}
    COMMAND ${QUELTO_RSVG_CONVERT} --width=${largura} --height=${altura} --output=${saida}.tmp ${svg}
    COMMAND ${CMAKE_COMMAND} -E rename ${saida}.tmp ${saida}
    DEPENDS ${svg}
    COMMENT "Rendering ${_nome_saida} (${largura}x${altura}) from ${_nome_svg}"
    VERBATIM)
endfunction()

quelto_renderizar_svg(${_quelto_svg}/splash.svg 600 400 "${_quelto_assets_bin}/Splash Quelto.png")
quelto_renderizar_svg(${_quelto_svg}/logo.svg 200 60 ${_quelto_assets_bin}/LOGO.png)
quelto_renderizar_svg(${_quelto_svg}/icone.svg 64 64 ${_quelto_assets_bin}/LOGO_NURA_SF_Tiny.png)
list(APPEND QUELTO_IMAGENS "${_quelto_assets_bin}/Splash Quelto.png" ${_quelto_assets_bin}/LOGO.png
     ${_quelto_assets_bin}/LOGO_NURA_SF_Tiny.png)

# The icon's entries: the plain drawing below 32 px, where the detailed one turns to mush.
set(_quelto_entradas_ico)
foreach(lado 16 24 32 48 64 128 256)
  if(lado LESS 32)
    set(_svg ${_quelto_svg}/icone_pequeno.svg)
  else()
    set(_svg ${_quelto_svg}/icone.svg)
  endif()
  quelto_renderizar_svg(${_svg} ${lado} ${lado} ${_quelto_icone_dir}/icone_${lado}.png)
  list(APPEND _quelto_entradas_ico ${_quelto_icone_dir}/icone_${lado}.png)
endforeach()
add_custom_command(OUTPUT ${_quelto_assets_bin}/quelto_icon.ico
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/empacotar_ico.py
          ${_quelto_assets_bin}/quelto_icon.ico ${_quelto_entradas_ico}
  DEPENDS ${_quelto_entradas_ico} ${CMAKE_SOURCE_DIR}/scripts/empacotar_ico.py
  COMMENT "Packing quelto_icon.ico"
  VERBATIM)
list(APPEND QUELTO_IMAGENS ${_quelto_assets_bin}/quelto_icon.ico)

# After the copy of assets: both write into the same folder.
add_custom_target(quelto_imagens ALL DEPENDS ${QUELTO_IMAGENS})
add_dependencies(quelto_imagens quelto_assets)
add_dependencies(QueltoApp quelto_imagens)
