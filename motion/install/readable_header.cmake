# Writes OUTPUT: the installed DrevMotion32.h, one header a person can read. Every export
# of the export list (INCLUDE_DIR/drev_exports.inc and the lists it includes, in order)
# becomes a plain declaration with its parameter names and types and the comments beside
# it; the error codes of INCLUDE_DIR/drev_error_table.inc become one enumeration and each
# group of named constants of CONSTANTS_DIR/drev_constants.inc one more.
function(drev_expand_list file out_var)
  file(READ ${file} text)
  # An included list is expanded in place.
  string(REGEX MATCHALL "#include \"exports/[a-z0-9_]+\\.inc\"" includes "${text}")
  foreach(line ${includes})
    string(REGEX REPLACE "#include \"(exports/[a-z0-9_]+\\.inc)\"" "\\1" name "${line}")
    drev_expand_list(${INCLUDE_DIR}/${name} inner)
    string(REPLACE "${line}" "${inner}" text "${text}")
  endforeach()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

drev_expand_list(${INCLUDE_DIR}/drev_exports.inc exports)
# DREV_EXPORT(return type, name, (parameters)) -> DREV_API return type name(parameters);
# The parameter list may span lines; it holds no parentheses of its own except those of
# function-pointer parameters, which the export list writes on one line.
string(REGEX REPLACE "DREV_EXPORT\\(([^,]+), ([A-Za-z0-9_]+),[ \n]+\\(([^()]*(\\([^()]*\\)[^()]*)*)\\)\\)"
       "DREV_API \\1 \\2(\\3);" exports "${exports}")
if(exports MATCHES "DREV_EXPORT\\(")
  string(REGEX MATCH "DREV_EXPORT\\([^\n]*" left "${exports}")
  message(FATAL_ERROR "an export the header cannot declare: ${left}")
endif()
string(REGEX REPLACE ",\n +" ",\n    " exports "${exports}")
# The list's own opening comment speaks of the list, not of the header.
string(REGEX REPLACE "^/\\*[^*]*\\*/\n" "" exports "${exports}")

file(READ ${INCLUDE_DIR}/drev_error_table.inc errors)
string(REGEX REPLACE "DREV_ERROR\\((-?[0-9]+), ([A-Za-z0-9_]+),[ \n]+\"([^\"\\\\]|\\\\.)*\"\\)"
       "    \\2 = \\1," errors "${errors}")
string(REGEX REPLACE "^/\\*[^*]*\\*/\n" "" errors "${errors}")

file(READ ${INCLUDE_DIR}/drev_objects.h objects)
string(REGEX REPLACE ".*#define DREV_OBJECTS_H\n" "" objects "${objects}")
string(REGEX REPLACE "#endif\n*$" "" objects "${objects}")

file(READ ${CONSTANTS_DIR}/drev_constants.inc constants)
string(REGEX REPLACE "^/\\*[^*]*\\*/\n" "" constants "${constants}")
# DREV_CONSTANTS(tag, "text") ... DREV_CONSTANTS_END -> /* text. */ enum tag { ... };
string(REGEX REPLACE "DREV_CONSTANTS\\(([A-Za-z0-9_]+),[ \n]+\"([^\"]*)\"\\)" "/* \\2. */\nenum \\1 {"
       constants "${constants}")
string(REGEX REPLACE "DREV_CONSTANT\\(([A-Za-z0-9_]+),[ \n]+([^,]+),[ \n]+\"([^\"]*)\"\\)" "    \\1 = \\2, /* \\3 */"
       constants "${constants}")
string(REPLACE "DREV_CONSTANTS_END" "};" constants "${constants}")
if(constants MATCHES "DREV_CONSTANT")
  string(REGEX MATCH "DREV_CONSTANT[^\n]*" left "${constants}")
  message(FATAL_ERROR "a constant the header cannot declare: ${left}")
endif()

file(WRITE ${OUTPUT} "/* DrevMotion32: the motion function library of the Quorvane motion-controller boards.
   Every function returns 0 or a negative error code (DrevErrorCode below) unless its
   description says otherwise; drev_get_error_description turns a code into words. Board
   arguments run from 0 to 32; boards 1 to 32 are the boards of the machine with those
   numbers, board 0 never has a board behind it. Only the low 8 bits of a board or
   resource argument are used. The named constants (stop types, status-register bits,
   resource numbers, operation modes, board information items) follow the error codes. */
#ifndef DREVMOTION32_H
#define DREVMOTION32_H
#define DREV_ERRORS_H
#define DREV_OBJECTS_H
#define DREV_CONSTANTS_H

${objects}
/* Error codes. */
enum DrevErrorCode {
${errors}};

${constants}
#ifdef __cplusplus
#define DREV_API extern \"C\"
#else
#define DREV_API
#endif

${exports}
#undef DREV_API

#endif
")
