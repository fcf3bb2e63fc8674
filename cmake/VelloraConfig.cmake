# Shared compile settings and the helpers every folder uses.

add_library(vellora_config INTERFACE)
target_compile_features(vellora_config INTERFACE cxx_std_23)
target_compile_options(vellora_config INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Werror
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-fcoroutines>)
target_compile_definitions(vellora_config INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER
  QT_DISABLE_DEPRECATED_BEFORE=0x060400
  $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
if(VELLORA_SANITIZE)
  target_compile_options(vellora_config INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(vellora_config INTERFACE -fsanitize=address,undefined)
  # Tests leave out what the sanitizers make meaningless (resident memory, timings).
  target_compile_definitions(vellora_config INTERFACE VELLORA_SANITIZED)
endif()
if(VELLORA_CLANG_TIDY)
  set(CMAKE_CXX_CLANG_TIDY clang-tidy)
endif()

# vellora_add_library(name SOURCES ... [PUBLIC libs] [PRIVATE libs])
function(vellora_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC vellora_config ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# vellora_add_test(name SOURCES ... LIBS ...)
# Registers a Qt Test executable with CTest, offscreen and in a C.UTF-8 locale.
function(vellora_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vellora_config vellora_test_support Qt6::Test ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    VELLORA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    VELLORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8"
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}")
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # Under Wine everything takes longer. The programs that need Qt's Windows platform on
    # an X display (scripts/windows/wine-window-tests.txt) share one display and take
    # turns, so that none steals another's focus.
    math(EXPR wine_timeout "${ARG_TIMEOUT} * 3")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${wine_timeout} SKIP_RETURN_CODE 77)
    file(STRINGS "${PROJECT_SOURCE_DIR}/scripts/windows/wine-window-tests.txt" window_tests)
    if(name IN_LIST window_tests)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_display)
    endif()
  endif()
endfunction()
