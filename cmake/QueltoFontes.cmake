# quelto_conferir_fontes(<list variable>...)
# Keeps the explicit source lists of CMakeLists.txt and the files under src/ in step. It stops the
# configure step when
#  - a .cpp under src/ is in none of the lists (it would silently not be built, or fail at link
#    time far from the cause) or in more than one (its symbols would be defined twice);
#  - a header declaring a Q_OBJECT or Q_GADGET class has no .cpp of the same name beside it and is
#    in no list: automoc only looks at headers named like a listed source, so its moc file would be
#    missing and the link would fail on the class's vtable.
# Each message names the file and the list to put it in: the list that already holds most files of
# its folder (or of the nearest parent folder that has any).
# The globs are CONFIGURE_DEPENDS, so adding a file re-runs this check at the next build.
function(quelto_conferir_fontes)
  foreach(lista IN LISTS ARGN)
    foreach(arquivo IN LISTS ${lista})
      list(APPEND "listas_de_${arquivo}" ${lista})
      get_filename_component(pasta "${arquivo}" DIRECTORY)
      if(NOT DEFINED "n_${lista}_${pasta}")
        set("n_${lista}_${pasta}" 0)
      endif()
      math(EXPR "n_${lista}_${pasta}" "${n_${lista}_${pasta}} + 1")
    endforeach()
  endforeach()

  set(erros "")
  file(GLOB_RECURSE fontes CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src/*.cpp)
  foreach(arquivo IN LISTS fontes)
    list(LENGTH "listas_de_${arquivo}" vezes)
    if(vezes EQUAL 0)
      _quelto_lista_da_pasta("${arquivo}" sugerida "${ARGN}")
      string(APPEND erros "  ${arquivo} is in no source list: add it to ${sugerida}.\n")
    elseif(vezes GREATER 1)
      list(JOIN "listas_de_${arquivo}" ", " onde)
      string(APPEND erros "  ${arquivo} is in ${vezes} source lists (${onde}): keep it in one.\n")
    endif()
  endforeach()

  file(GLOB_RECURSE cabecalhos CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src/*.h)
  foreach(arquivo IN LISTS cabecalhos)
    string(REGEX REPLACE "\\.h$" ".cpp" irmao "${arquivo}")
    if(EXISTS ${CMAKE_SOURCE_DIR}/${irmao} OR DEFINED "listas_de_${arquivo}")
      continue()
    endif()
    file(STRINGS ${CMAKE_SOURCE_DIR}/${arquivo} macros REGEX "^[ \t]*(Q_OBJECT|Q_GADGET)" LIMIT_COUNT 1)
    if(macros)
      _quelto_lista_da_pasta("${arquivo}" sugerida "${ARGN}")
      string(APPEND erros "  ${arquivo} declares a Qt meta-object class and has no ${irmao}: "
                          "add the header to ${sugerida}, so that automoc builds its moc file.\n")
    endif()
  endforeach()

  if(erros)
    message(FATAL_ERROR "The source lists in CMakeLists.txt do not match the files under src/:\n"
                        "${erros}Each file goes in the list of its folder's library, under the "
                        "folder's comment; a file that belongs elsewhere gets a comment with the reason.")
  endif()
endfunction()

# The list holding most files of the folder of <arquivo>, going up one folder while none holds any.
# Reads the n_<list>_<folder> counts of the calling function.
function(_quelto_lista_da_pasta arquivo saida listas)
  get_filename_component(pasta "${arquivo}" DIRECTORY)
  while(NOT pasta STREQUAL "")
    set(melhor "")
    set(maximo 0)
    foreach(lista IN LISTS listas)
      set(quantos "${n_${lista}_${pasta}}")
      if(quantos AND quantos GREATER maximo)
        set(maximo ${quantos})
        set(melhor ${lista})
      endif()
    endforeach()
    if(melhor)
      set(${saida} "${melhor}, where the other files of ${pasta}/ are" PARENT_SCOPE)
      return()
    endif()
    get_filename_component(pasta "${pasta}" DIRECTORY)
  endwhile()
  set(${saida} "the list of the library that builds it" PARENT_SCOPE)
endfunction()
