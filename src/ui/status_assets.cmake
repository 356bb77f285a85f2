# Embeds the status page template and the Kanit Regular font into rz_ui. The font comes from the npm
# package installed by scripts/setup; it is never committed.
set(RZ_STATUS_PAGE "${CMAKE_CURRENT_SOURCE_DIR}/ui/status_page.html")
set(RZ_KANIT_TTF "${PROJECT_SOURCE_DIR}/node_modules/@expo-google-fonts/kanit/400Regular/Kanit_400Regular.ttf")
if(NOT EXISTS "${RZ_KANIT_TTF}")
  message(FATAL_ERROR "The status page font is missing (${RZ_KANIT_TTF}); run scripts/setup")
endif()
set(RZ_STATUS_ASSETS_CPP "${CMAKE_CURRENT_BINARY_DIR}/status_assets.cpp")
add_custom_command(
  OUTPUT "${RZ_STATUS_ASSETS_CPP}"
  COMMAND "${CMAKE_COMMAND}" "-DPAGE=${RZ_STATUS_PAGE}" "-DFONT=${RZ_KANIT_TTF}" "-DOUT=${RZ_STATUS_ASSETS_CPP}"
          -P "${CMAKE_CURRENT_SOURCE_DIR}/ui/embed_assets.cmake"
  DEPENDS "${RZ_STATUS_PAGE}" "${RZ_KANIT_TTF}" "${CMAKE_CURRENT_SOURCE_DIR}/ui/embed_assets.cmake"
  COMMENT "Embedding the status page and its font"
  VERBATIM)
target_sources(rz_ui PRIVATE "${RZ_STATUS_ASSETS_CPP}")
