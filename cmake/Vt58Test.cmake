# vt58_add_test(NAME SOURCES ... LABELS ... [LIBS ...] [TIMEOUT s])
# One executable and one CTest entry; GUI tests run on the offscreen platform.
function(vt58_add_test NAME)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LABELS;LIBS" ${ARGN})
  add_executable(${NAME} ${T_SOURCES})
  target_link_libraries(${NAME} PRIVATE vt58testsupport ${T_LIBS})
  set_target_properties(${NAME} PROPERTIES AUTOMOC ON)
  add_test(NAME ${NAME} COMMAND ${NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # VT58_LANG is cleared: a test that wants a language sets it, so none depends on the machine.
  set_tests_properties(${NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VT58_LANG=;VT58_SIM=$<TARGET_FILE:vt58-sim>;VT58_CTL=$<TARGET_FILE:vt58ctl>;VT58_TOOL=$<TARGET_FILE:vt58-tool>;VT58_TREND=$<TARGET_FILE:vt58-trend>")
endfunction()

# vt58_add_tests_in(LABEL LIBS ...): every tst_*.cpp of the calling folder is a test of its own,
# labelled LABEL and linked to LIBS.
function(vt58_add_tests_in LABEL)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME_WE)
    vt58_add_test(${name} SOURCES ${src} LABELS ${LABEL} LIBS ${T_LIBS})
  endforeach()
endfunction()

# vt58_link_tests(PREFIX LIBS...): the calling folder's tests whose names begin with PREFIX
# link LIBS too.
function(vt58_link_tests PREFIX)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${PREFIX}*.cpp)
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME_WE)
    target_link_libraries(${name} PRIVATE ${ARGN})
  endforeach()
endfunction()
