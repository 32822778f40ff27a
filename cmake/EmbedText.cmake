# Writes OUTPUT, a C++ source defining YLOG_DEFAULT_CONFIG[] with the bytes of INPUT.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}
  "// Generated from res/logger.str by cmake/EmbedText.cmake; do not edit.\n"
  "extern const char YLOG_DEFAULT_CONFIG[];\n"
  "const char YLOG_DEFAULT_CONFIG[] = {${bytes} 0x00};\n")
