# quelto_add_test(<name> SOURCES <files...> [LIBS <targets...>] [GUI])
# One GoogleTest binary per area. Every binary runs with its own temporary APPDATA/HOME/XDG folders
# (set up by the shared test main) and the offscreen Qt platform.
function(quelto_add_test NAME)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${NAME} PRIVATE quelto_test_main_gui)
  else()
    target_link_libraries(${NAME} PRIVATE quelto_test_main)
  endif()
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} GTest::gtest)
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${NAME} COMMAND ${NAME})
  set_tests_properties(${NAME} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUELTO_BIN_DIR=${QUELTO_BIN_DIR}"
    TIMEOUT 900)
endfunction()
