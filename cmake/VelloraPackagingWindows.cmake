# The Windows packages, included by VelloraPackaging.cmake in the Windows build: an NSIS
# installer that installs for the current user alone (no administrator, into
# %LOCALAPPDATA%\Programs\Vellora, a Start menu entry, an uninstaller in the user's
# Add/Remove programs) and a portable ZIP of the same tree. Both hold the "Vellora" install
# component that dist/windows/CMakeLists.txt fills.

set(CPACK_GENERATOR NSIS ZIP)
# The values below reach NSIS as written here (backslashes and all).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};Vellora;Vellora;/")
set(CPACK_PACKAGE_FILE_NAME "vellora-${PROJECT_VERSION}-windows-x86_64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vellora)
# Not "Vellora": the installer keeps its own key under Software\<vendor>\<this> and the
# uninstaller deletes that key whole, and Software\Vellora\Vellora holds the user's settings.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Vellora Setup")
set(CPACK_STRIP_FILES ON)

set(CPACK_NSIS_PACKAGE_NAME Vellora)
set(CPACK_NSIS_DISPLAY_NAME Vellora)
set(CPACK_NSIS_INSTALL_ROOT [=[$LOCALAPPDATA\Programs]=])
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_PACKAGE_EXECUTABLES vellora Vellora)
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/dist/windows/vellora.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/dist/windows/vellora.ico")
set(CPACK_NSIS_INSTALLED_ICON_NAME vellora.exe)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN vellora.exe)
set(CPACK_NSIS_URL_INFO_ABOUT "${CPACK_PACKAGE_HOMEPAGE_URL}")
set(CPACK_NSIS_CONTACT "${CPACK_PACKAGE_CONTACT}")
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)

# The user's data outlives the program unless the user says otherwise: the question
# defaults to No, and a silent uninstall (/S) keeps everything. What goes on Yes: the
# local store's boxes in Documents (by name: Documents holds the user's own files too),
# the offline pack and caches, the settings and the remembered access code (QtKeychain's
# entry in the Credential Manager).
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [=[
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
    "Also remove your Vellora data from this computer?$\n$\nThat is the downloaded portfolio, the settings and the remembered sign-in. Choose No to keep them for a later installation." \
    /SD IDNO IDNO vellora_keep_data
    Delete "$DOCUMENTS\projects.box"
    Delete "$DOCUMENTS\projects.boxc"
    Delete "$DOCUMENTS\projects.lock"
    Delete "$DOCUMENTS\pitchlists.box"
    Delete "$DOCUMENTS\pitchlists.boxc"
    Delete "$DOCUMENTS\pitchlists.lock"
    RMDir /r "$LOCALAPPDATA\Vellora\Vellora"
    RMDir "$LOCALAPPDATA\Vellora"
    DeleteRegKey HKCU "Software\Vellora\Vellora"
    System::Call 'advapi32::CredDeleteW(w "accessCode", i 1, i 0) i .r0'
  vellora_keep_data:
]=])

# CMake's own installer template, made per-user (it asks for administrator rights and
# installs for all users whenever the user is an administrator) and 64-bit like the
# programs (NSIS builds 32-bit installers unless told otherwise).
set(template "${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in")
file(READ "${template}" nsis)
foreach(change IN ITEMS
    "RequestExecutionLevel admin|RequestExecutionLevel user"
    "SetCompressor @CPACK_NSIS_COMPRESSOR@|Target amd64-unicode\n  SetCompressor @CPACK_NSIS_COMPRESSOR@"
    "SetShellVarContext all|SetShellVarContext current"
    "StrCpy $SV_ALLUSERS \"AllUsers\"|StrCpy $SV_ALLUSERS \"JustMe\""
    "StrCpy $INSTDIR \"$DOCUMENTS\\@CPACK_PACKAGE_INSTALL_DIRECTORY@\"|StrCpy $INSTDIR \"@CPACK_NSIS_INSTALL_ROOT@\\@CPACK_PACKAGE_INSTALL_DIRECTORY@\""
    "HKLM \"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall|HKCU \"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall")
  string(REPLACE "|" ";" change "${change}")
  list(GET change 0 from)
  list(GET change 1 to)
  string(FIND "${nsis}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${template} no longer has \"${from}\": review the per-user changes")
  endif()
  string(REPLACE "${from}" "${to}" nsis "${nsis}")
endforeach()
set(template_dir "${PROJECT_BINARY_DIR}/cpack-nsis")
file(WRITE "${template_dir}/NSIS.template.in" "${nsis}")
set(CPACK_MODULE_PATH "${template_dir}" ${CMAKE_MODULE_PATH})
