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

# vellora_add_library(name SOURCES ... [PRIVATE_HEADERS ...] [PUBLIC libs] [PRIVATE libs]
#                     [ROOT folder])
#
# A library sees its own headers and the public headers of the libraries it links, and
# nothing else: each gets an include folder in the build tree with links to its headers,
# under their names relative to ROOT (src/ unless said), so "network/http_logger.h" is
# found only by who links vellora_network. PRIVATE_HEADERS are the ones only the library
# itself includes. Libraries must be defined lowest first (VELLORA_LAYERS); the check at
# the end of the configure step refuses a link to one defined later.
function(vellora_add_library name)
  cmake_parse_arguments(ARG "" "ROOT" "SOURCES;PRIVATE_HEADERS;PUBLIC;PRIVATE" ${ARGN})
  if(NOT ARG_ROOT)
    set(ARG_ROOT "${PROJECT_SOURCE_DIR}/src")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES} ${ARG_PRIVATE_HEADERS})
  set(public_dir "${PROJECT_BINARY_DIR}/include/${name}")
  set(private_dir "${PROJECT_BINARY_DIR}/include/${name}.private")
  file(REMOVE_RECURSE "${public_dir}" "${private_dir}")
  file(MAKE_DIRECTORY "${public_dir}" "${private_dir}")
  set(public_headers "")
  set(private_headers "")
  foreach(file IN LISTS ARG_SOURCES ARG_PRIVATE_HEADERS)
    if(NOT file MATCHES "\\.h$")
      continue()
    endif()
    get_filename_component(path "${file}" ABSOLUTE)
    file(RELATIVE_PATH include_name "${ARG_ROOT}" "${path}")
    get_filename_component(folder "${include_name}" DIRECTORY)
    file(MAKE_DIRECTORY "${private_dir}/${folder}")
    file(CREATE_LINK "${path}" "${private_dir}/${include_name}" COPY_ON_ERROR SYMBOLIC)
    if(file IN_LIST ARG_PRIVATE_HEADERS)
      list(APPEND private_headers "${include_name}")
    else()
      file(MAKE_DIRECTORY "${public_dir}/${folder}")
      file(CREATE_LINK "${path}" "${public_dir}/${include_name}" COPY_ON_ERROR SYMBOLIC)
      list(APPEND public_headers "${include_name}")
    endif()
  endforeach()
  target_include_directories(${name} PRIVATE "${private_dir}" INTERFACE "${public_dir}")
  target_link_libraries(${name} PUBLIC vellora_config ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  set_target_properties(${name} PROPERTIES
    VELLORA_ROOT "${ARG_ROOT}"
    VELLORA_PUBLIC_HEADERS "${public_headers}"
    VELLORA_PRIVATE_HEADERS "${private_headers}")
  set_property(GLOBAL APPEND PROPERTY VELLORA_LIBRARIES ${name})
endfunction()

# vellora_layer_program(target ROOT folder): where the includes of a program outside
# src/ are rooted, for the layer check.
function(vellora_layer_program name)
  cmake_parse_arguments(ARG "" "ROOT" "" ${ARGN})
  if(NOT ARG_ROOT)
    set(ARG_ROOT "${PROJECT_SOURCE_DIR}/src")
  endif()
  set_target_properties(${name} PROPERTIES VELLORA_ROOT "${ARG_ROOT}")
endfunction()

# The layer order: every library links only libraries defined before it. Writes the graph
# (layers.json in the build folder) for the include check, tools/check_layers.py.
function(vellora_check_layers)
  get_property(libraries GLOBAL PROPERTY VELLORA_LIBRARIES)
  # Every other program and library of the tree (tests, benchmarks, tools) is checked as
  # a program: it links what it includes.
  set(folders "${PROJECT_SOURCE_DIR}")
  set(programs "")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$" AND NOT target IN_LIST libraries)
        list(APPEND programs ${target})
      endif()
    endforeach()
    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
  endwhile()
  set(defined "")
  set(against "")
  set(json "{\"source_dir\": \"${PROJECT_SOURCE_DIR}\", \"targets\": {\n")
  set(separator "")
  foreach(target IN LISTS libraries programs)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links)
      set(links "")
    endif()
    # What dependents see too: a static library's private links appear there as
    # $<LINK_ONLY:...>, which is left out.
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    set(public_links "")
    foreach(link IN LISTS interface_links)
      if(link IN_LIST libraries)
        list(APPEND public_links "\"${link}\"")
      endif()
    endforeach()
    set(own_links "")
    foreach(link IN LISTS links)
      if(link IN_LIST libraries)
        list(APPEND own_links "\"${link}\"")
        if(NOT link IN_LIST defined AND NOT target IN_LIST programs)
          list(APPEND against "${target} -> ${link}")
        endif()
      endif()
    endforeach()
    list(APPEND defined ${target})
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(root ${target} VELLORA_ROOT)
    if(NOT root)
      set(root "${PROJECT_SOURCE_DIR}/src")
    endif()
    set(files "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.(cpp|h)$")
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
        string(FIND "${path}" "${PROJECT_BINARY_DIR}/" generated)
        if(NOT generated EQUAL 0)
          list(APPEND files "\"${path}\"")
        endif()
      endif()
    endforeach()
    set(public "")
    set(private "")
    if(target IN_LIST libraries)
      get_target_property(public ${target} VELLORA_PUBLIC_HEADERS)
      get_target_property(private ${target} VELLORA_PRIVATE_HEADERS)
    endif()
    list(TRANSFORM public REPLACE "(.+)" "\"\\1\"")
    list(TRANSFORM private REPLACE "(.+)" "\"\\1\"")
    list(JOIN own_links ", " own_links)
    list(JOIN public_links ", " public_links)
    list(JOIN files ", " files)
    list(JOIN public ", " public)
    list(JOIN private ", " private)
    set(program false)
    if(target IN_LIST programs)
      set(program true)
    endif()
    string(APPEND json "${separator}  \"${target}\": {\"root\": \"${root}\", \"program\": ${program}, \"links\": [${own_links}], "
      "\"public_links\": [${public_links}], "
      "\"public\": [${public}], \"private\": [${private}], \"files\": [${files}]}")
    set(separator ",\n")
  endforeach()
  string(APPEND json "\n}}\n")
  file(WRITE "${PROJECT_BINARY_DIR}/layers.json" "${json}")
  if(against)
    list(JOIN against "\n  " against)
    message(FATAL_ERROR "Links against the layer order (a library may link only those "
      "defined before it, see VELLORA_LAYERS):\n  ${against}")
  endif()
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
