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
  set(env "QT_QPA_PLATFORM=offscreen" "VT58_SIM=$<TARGET_FILE:vt58-sim>")
  set_tests_properties(${NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${env}")
endfunction()

# Every tst_*.cpp of a folder is a test of its own, labelled after the folder.
function(vt58_add_tests_in DIR LABEL)
  file(GLOB srcs CONFIGURE_DEPENDS ${DIR}/tst_*.cpp)
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME_WE)
    vt58_add_test(${name} SOURCES ${src} LABELS ${LABEL} LIBS vt58qt)
  endforeach()
endfunction()
