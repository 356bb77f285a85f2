# cmake -DPAGE=... -DFONT=... -DOUT=... -P embed_assets.cmake
# Writes a C++ source holding both files' bytes as constant arrays.
function(rz_embed_array path name out_var)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the initialiser into lines of 32 bytes so the generated file stays readable by tools.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  set(${out_var}
      "extern const unsigned char ${name}[] = {\n${bytes}\n};\nextern const std::size_t ${name}_size = ${size};\n"
      PARENT_SCOPE)
endfunction()

rz_embed_array("${PAGE}" kStatusPageBytes page)
rz_embed_array("${FONT}" kKanitFontBytes font)
file(WRITE "${OUT}.tmp"
     "// Generated at build time from the status page template and the Kanit Regular font. Do not edit.\n"
     "#include <cstddef>\n\nnamespace rz::ui::assets {\n\n${page}\n${font}\n}  // namespace rz::ui::assets\n")
file(RENAME "${OUT}.tmp" "${OUT}")
