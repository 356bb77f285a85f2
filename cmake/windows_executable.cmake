# The Windows executable's image: a GUI-subsystem program in every role (no console window, ever), the
# application manifest, version and icon resources compiled with windres, and the system libraries
# that are not KnownDLLs linked for delayed loading, so that none of them is looked for before main()
# has limited the search to the system folder (platform/library_search.hpp).

enable_language(RC)

# rz_delay_import_library(TARGET DLL IMPORT_LIBRARY): an imported target that links DLL's functions
# through a delay-import library, made from MinGW's own import library IMPORT_LIBRARY (its function
# names, read with nm) by dlltool --output-delaylib. The DLL is loaded at its first call.
function(rz_delay_import_library target dll import_library)
  find_library(_rz_import_${target} NAMES ${import_library} NO_CACHE REQUIRED)
  set(import_path "${_rz_import_${target}}")
  execute_process(COMMAND "${CMAKE_NM}" -g "${import_path}" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" functions "${symbols}")
  list(TRANSFORM functions REPLACE "^[0-9a-f]+ T " "")
  list(REMOVE_DUPLICATES functions)
  list(FILTER functions EXCLUDE REGEX "^_head_|_iname$")
  list(JOIN functions "\n" exports)
  set(dir "${PROJECT_BINARY_DIR}/delay-imports")
  file(WRITE "${dir}/${target}.def.new" "LIBRARY ${dll}\nEXPORTS\n${exports}\n")
  file(COPY_FILE "${dir}/${target}.def.new" "${dir}/${target}.def" ONLY_IF_DIFFERENT)
  set(delay_library "${dir}/lib${target}.a")
  if(NOT EXISTS "${delay_library}" OR "${dir}/${target}.def" IS_NEWER_THAN "${delay_library}")
    find_program(RZ_DLLTOOL NAMES ${RZ_MINGW_TRIPLET}-dlltool REQUIRED)
    execute_process(COMMAND "${RZ_DLLTOOL}" --input-def "${dir}/${target}.def" --dllname ${dll}
                            --output-delaylib "${delay_library}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${delay_library}")
endfunction()

# Windows 10's KnownDLLs are mapped from the system folder whatever the search order says; the
# others below are what the launcher links beyond them.
rz_delay_import_library(rz_delay_bcrypt bcrypt.dll bcrypt)
rz_delay_import_library(rz_delay_crypt32 CRYPT32.dll crypt32)
rz_delay_import_library(rz_delay_winhttp WINHTTP.dll winhttp)

# rz_windows_executable(TARGET): TARGET becomes the GUI program with the launcher's resources.
function(rz_windows_executable target)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  set(dir "${PROJECT_BINARY_DIR}/windows-resources")
  # The four numbers of the version resource: the leading digits of each dotted part, 0 for a missing one.
  string(REGEX MATCHALL "[0-9]+" numbers "${RZ_LAUNCHER_VERSION}.0.0.0.0")
  list(SUBLIST numbers 0 4 numbers)
  list(JOIN numbers "," RZ_VERSION_COMMAS)
  list(JOIN numbers "." RZ_VERSION_DOTS)
  configure_file("${PROJECT_SOURCE_DIR}/src/windows/rz-quillmoth.manifest.in" "${dir}/rz-quillmoth.manifest" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/src/windows/rz-quillmoth.rc.in" "${dir}/rz-quillmoth.rc" @ONLY)
  find_program(RZ_HOST_PYTHON3_FOR_ICON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  add_custom_command(OUTPUT "${dir}/rz-quillmoth.ico"
                     COMMAND "${RZ_HOST_PYTHON3_FOR_ICON}" "${PROJECT_SOURCE_DIR}/src/windows/make_icon.py"
                             "${dir}/rz-quillmoth.ico"
                     DEPENDS "${PROJECT_SOURCE_DIR}/src/windows/make_icon.py"
                     COMMENT "Drawing the launcher's icon")
  set_source_files_properties("${dir}/rz-quillmoth.rc" PROPERTIES
                              OBJECT_DEPENDS "${dir}/rz-quillmoth.ico;${dir}/rz-quillmoth.manifest")
  target_sources(${target} PRIVATE "${dir}/rz-quillmoth.rc")
endfunction()

# rz_windows_installer(TARGET): the per-user installer of TARGET's exe (src/windows/installer.nsi),
# rz-quillmoth-setup-VERSION.exe in the build folder, built with the rest when makensis is there (the
# nsis package); with RZ_WEBVIEW2_LOADER set it ships that WebView2Loader.dll beside the exe. The
# third-party licences go beside the exe too, as THIRD-PARTY-NOTICES.txt (third_party_notices.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/third_party_notices.cmake)
function(rz_windows_installer target)
  find_program(RZ_MAKENSIS makensis)
  if(NOT RZ_MAKENSIS)
    message(STATUS "makensis not found (scripts/setup installs nsis): no installer")
    return()
  endif()
  if(NOT DEFINED RZ_WEBVIEW2_LOADER)
    set(RZ_WEBVIEW2_LOADER "" CACHE FILEPATH "WebView2Loader.dll to copy beside rz-quillmoth.exe")
  endif()
  string(REGEX MATCHALL "[0-9]+" numbers "${RZ_LAUNCHER_VERSION}.0.0.0.0")
  list(SUBLIST numbers 0 4 numbers)
  list(JOIN numbers "." version4)
  set(script "${PROJECT_SOURCE_DIR}/src/windows/installer.nsi")
  set(icon "${PROJECT_BINARY_DIR}/windows-resources/rz-quillmoth.ico")
  set(out "${PROJECT_BINARY_DIR}/rz-quillmoth-setup-${RZ_LAUNCHER_VERSION}.exe")
  set(notices "${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt")
  rz_third_party_notices("${notices}")
  set(defines "-DVERSION=${RZ_LAUNCHER_VERSION}" "-DVERSION4=${version4}" "-DEXE=$<TARGET_FILE:${target}>"
              "-DICON=${icon}" "-DNOTICES=${notices}" "-DOUTFILE=${out}")
  set(depends ${target} "${script}" "${icon}" "${notices}")
  if(RZ_WEBVIEW2_LOADER)
    list(APPEND defines "-DLOADER=${RZ_WEBVIEW2_LOADER}")
    list(APPEND depends "${RZ_WEBVIEW2_LOADER}")
  endif()
  add_custom_command(OUTPUT "${out}"
                     COMMAND "${RZ_MAKENSIS}" -V2 -INPUTCHARSET UTF8 ${defines} "${script}"
                     DEPENDS ${depends}
                     COMMENT "Building the installer ${out}" VERBATIM)
  add_custom_target(rz-installer ALL DEPENDS "${out}")
  set_property(GLOBAL PROPERTY RZ_INSTALLER_FILE "${out}")
  set_property(GLOBAL PROPERTY RZ_NOTICES_FILE "${notices}")
endfunction()
