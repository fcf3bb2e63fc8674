# What a Windows program of ours carries inside its .exe: version information, the app
# icon, and a manifest (per-monitor DPI awareness, UTF-8 as the process code page, the
# Windows versions it was made for). A no-op elsewhere.
#
# vellora_windows_program(target DESCRIPTION text [GUI])
function(vellora_windows_program target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "GUI" "DESCRIPTION" "" ${ARGN})
  set(VELLORA_RC_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  set(VELLORA_RC_NAME "${target}")
  set(VELLORA_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(VELLORA_RC_ICON "${PROJECT_SOURCE_DIR}/dist/windows/vellora.ico")
  set(VELLORA_RC_MANIFEST "${PROJECT_SOURCE_DIR}/dist/windows/vellora.manifest")
  string(REPLACE "." "," VELLORA_RC_VERSION_COMMAS "${PROJECT_VERSION}.0")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/dist/windows/program.rc.in" "${rc}.in" @ONLY)
  file(GENERATE OUTPUT "${rc}" INPUT "${rc}.in")
  target_sources(${target} PRIVATE "${rc}")
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS
    "${VELLORA_RC_ICON}" "${VELLORA_RC_MANIFEST}")
  if(ARG_GUI)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
endfunction()
