# The test programs of the Windows build: those that need nothing of Linux
# (no fork, no /proc, no Linux tools beside them), plus the Windows platform
# layer's own tests. They are built only; tools/test-windows.sh runs them
# under Wine, since this machine cannot run them directly.
set(TEST_WINDOWS
  documenti_registrazione formati opzioni orologio pagina_console parametri porte ritardi
  miniature_ingresso cattura_due_driver dnxhd_identita mov_identita)
add_library(pelagora_test_support_windows STATIC ${CMAKE_SOURCE_DIR}/tests/support/json_valido.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/immagini_dnxhd.cpp)
target_link_libraries(pelagora_test_support_windows PUBLIC pelagora_core
                      GTest::gtest)
target_include_directories(pelagora_test_support_windows PUBLIC ${CMAKE_SOURCE_DIR}/tests)
set(TEST_WINDOWS_SOURCES)
set(TEST_WINDOWS_PROGRAMMI)
foreach(name ${TEST_WINDOWS})
  list(APPEND TEST_WINDOWS_SOURCES ${CMAKE_SOURCE_DIR}/tests/${name}_test.cpp)
endforeach()
file(GLOB PROPRI CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*_test.cpp)
list(APPEND TEST_WINDOWS_SOURCES ${PROPRI})
foreach(src ${TEST_WINDOWS_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  # The program's manifest too: UTF-8 as the ANSI code page.
  add_executable(${name} ${src} ${CMAKE_SOURCE_DIR}/platform/windows/pelagora.rc)
  list(APPEND TEST_WINDOWS_PROGRAMMI ${name})
  target_link_libraries(${name} PRIVATE pelagora_test_support_windows pelagora_core
                        GTest::gtest)
  # The platform layer's own tests bring their main: the program is also
  # the child their process tests start.
  if(NOT src IN_LIST PROPRI)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endforeach()
# The MOV identity cases are plain C, as in the Linux build.
target_sources(mov_identita_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/mov_casi.c)
add_custom_target(test_windows)
add_dependencies(test_windows ${TEST_WINDOWS_PROGRAMMI} pelagora)

# The recorded tables the identity tests compare with, copied beside the
# test programs (tests/support/dati.h): a Windows program cannot open the
# source tree's Linux path.
file(GLOB DATI_TEST CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/dati/*)
set(DATI_TEST_COPIATI)
foreach(f ${DATI_TEST})
  get_filename_component(n ${f} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tests/dati/${n}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests/dati
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${CMAKE_BINARY_DIR}/tests/dati/${n}
    DEPENDS ${f} VERBATIM)
  list(APPEND DATI_TEST_COPIATI ${CMAKE_BINARY_DIR}/tests/dati/${n})
endforeach()
add_custom_target(dati_test_windows DEPENDS ${DATI_TEST_COPIATI})
add_dependencies(test_windows dati_test_windows)

# Marks the Wine user's folder as an already checked machine, so that the
# interactive recorder under test starts without its first-launch check.
add_executable(macchina_controllata tests/strumenti/macchina_controllata.cpp platform/windows/pelagora.rc)
target_link_libraries(macchina_controllata PRIVATE pelagora_core)
set_target_properties(macchina_controllata PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/strumenti)
add_dependencies(test_windows macchina_controllata)

# The stand-in for Desktop Video's DeckLink driver: the fake driver of the
# Linux tests as an in-process COM server, which tools/test-windows.sh
# registers in its own Wine prefix. Self-contained like the program.
add_library(decklink_finto_com SHARED ${CMAKE_SOURCE_DIR}/tests/decklink_finto/decklink_finto.cpp)
set_target_properties(decklink_finto_com PROPERTIES OUTPUT_NAME DeckLinkFinto PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/decklink_finto)
target_include_directories(decklink_finto_com SYSTEM PRIVATE ${DECKLINK_IDL_DIR})
target_compile_definitions(decklink_finto_com PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                           _WIN32_WINNT=0x0A00)
target_link_libraries(decklink_finto_com PRIVATE ole32 oleaut32 advapi32 -static -static-libgcc -static-libstdc++)
add_dependencies(decklink_finto_com decklink_idl)
add_dependencies(test_windows decklink_finto_com)
