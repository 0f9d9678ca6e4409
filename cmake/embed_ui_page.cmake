# Turns the status page into a C++ source: its HTML (src/ui/status_page.html) with its style
# (status_page.css) and script (status_page.js) inlined where the HTML links them, the bytes as
# a string literal, and the Content-Security-Policy that admits exactly the inline script and
# style, by their SHA-256 hashes, and requests to its own origin. Run at build time:
#   cmake -DINPUT=status_page.html -DSTYLE=status_page.css -DSCRIPT=status_page.js
#         -DOUTPUT=page_data.cpp -P embed_ui_page.cmake
# The HTML links them as <link rel="stylesheet" href="status_page.css"> and
# <script src="status_page.js"></script>, so that it also opens as it is in a browser.

set(limit 61440)  # 60 KiB: the page stays small enough to read and to send at every open
file(READ "${INPUT}" page)
file(READ "${STYLE}" style)
file(READ "${SCRIPT}" script)

# Replaces the one `link` of the HTML by `inline`.
function(inline_linked link inline)
  string(FIND "${page}" "${link}" at)
  string(FIND "${page}" "${link}" last REVERSE)
  if(at EQUAL -1 OR NOT at EQUAL last)
    message(FATAL_ERROR "${INPUT} must link its part exactly once as ${link}")
  endif()
  string(REPLACE "${link}" "${inline}" replaced "${page}")
  set(page "${replaced}" PARENT_SCOPE)
endfunction()
inline_linked("<link rel=\"stylesheet\" href=\"status_page.css\">" "<style>\n${style}</style>")
inline_linked("<script src=\"status_page.js\"></script>" "<script>\n${script}</script>")
file(WRITE "${OUTPUT}.page" "${page}")
file(SIZE "${OUTPUT}.page" size)
if(size GREATER limit)
  message(FATAL_ERROR "the status page is ${size} bytes; it must stay under ${limit}")
endif()

# base64 of the digest given as hexadecimal text, as the policy's hash sources want it.
function(hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" length)
  set(result "")
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${hex}" ${i} 6 group)
    string(LENGTH "${group}" group_length)
    set(padding "")
    if(group_length EQUAL 2)
      set(group "${group}0000")
      set(padding "==")
    elseif(group_length EQUAL 4)
      set(group "${group}00")
      set(padding "=")
    endif()
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 c)
      string(APPEND result "${c}")
    endforeach()
    if(padding)
      string(LENGTH "${padding}" cut)
      string(LENGTH "${result}" keep)
      math(EXPR keep "${keep} - ${cut}")
      string(SUBSTRING "${result}" 0 ${keep} result)
      string(APPEND result "${padding}")
    endif()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(inline_hash tag out)
  string(REGEX MATCHALL "<${tag}>" opening "${page}")
  list(LENGTH opening count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${INPUT} must hold exactly one <${tag}> element, without attributes")
  endif()
  string(REGEX MATCH "<${tag}>(.*)</${tag}>" whole "${page}")
  string(SHA256 hex "${CMAKE_MATCH_1}")
  hex_to_base64("${hex}" b64)
  set(${out} "'sha256-${b64}'" PARENT_SCOPE)
endfunction()

inline_hash(script script_hash)
inline_hash(style style_hash)
set(policy "default-src 'none'; script-src ${script_hash}; style-src ${style_hash}; connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")

# Every byte as a \xNN escape: exact, whatever the page holds; 32 bytes per line.
file(READ "${OUTPUT}.page" hex HEX)
file(REMOVE "${OUTPUT}.page")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
string(REPEAT "\\\\x.." 32 line_of_32)
string(REGEX REPLACE "(${line_of_32})" "    \"\\1\"\n" lines "${escaped}")
# The last, shorter line.
string(REGEX REPLACE "\n([^\n\"]+)$" "\n    \"\\1\"\n" lines "${lines}")

file(WRITE "${OUTPUT}.tmp"
"// Generated from src/ui/status_page.{html,css,js} by cmake/embed_ui_page.cmake: edit those instead.
#include \"ui/page.hpp\"

namespace orbisk::ui {
namespace {
constexpr char kText[] =
${lines};
}  // namespace

const std::string_view kPage(kText, sizeof kText - 1);
const std::string_view kContentSecurityPolicy =
    \"${policy}\";

}  // namespace orbisk::ui
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
