# Joins the page's sources at build time (see CMakeLists.txt beside it).
#   -DKIND=script -DOUT=app.js -DPARTS=a.js|b.js|...
#     the parts in the given order, inside one strict-mode function that is
#     called as soon as the script loads, so nothing reaches the global scope
#   -DKIND=markup -DOUT=index.html -DTEMPLATE=index.html -DPARTS=views/dup.html|...
#     the template with the content of the section id="view-KEY" replaced by
#     the lines of views/KEY.html, for each part

string(REPLACE "|" ";" _parts "${PARTS}")

if(KIND STREQUAL "script")
  set(_text "(function () {\n'use strict';\n")
  foreach(_part IN LISTS _parts)
    file(READ "${_part}" _body)
    string(APPEND _text "\n" "${_body}")
    if(NOT _body MATCHES "\n$")
      string(APPEND _text "\n")
    endif()
  endforeach()
  string(APPEND _text "})();\n")
  file(WRITE "${OUT}" "${_text}")
elseif(KIND STREQUAL "markup")
  file(READ "${TEMPLATE}" _page)
  foreach(_part IN LISTS _parts)
    get_filename_component(_key "${_part}" NAME_WE)
    set(_open "<section class=\"view\" id=\"view-${_key}\">\n")
    string(FIND "${_page}" "${_open}" _at)
    if(_at EQUAL -1)
      message(FATAL_ERROR "${TEMPLATE} has no section for ${_part}")
    endif()
    string(LENGTH "${_open}" _open_length)
    math(EXPR _body_at "${_at} + ${_open_length}")
    string(SUBSTRING "${_page}" ${_body_at} -1 _rest)
    string(FIND "${_rest}" "</section>" _close)
    # The section's closing line stays as the template indents it.
    string(SUBSTRING "${_rest}" 0 ${_close} _inner)
    string(FIND "${_inner}" "\n" _last_newline REVERSE)
    math(EXPR _tail_at "${_last_newline} + 1")
    string(SUBSTRING "${_page}" 0 ${_body_at} _head)
    string(SUBSTRING "${_rest}" ${_tail_at} -1 _tail)
    file(READ "${_part}" _markup)
    if(NOT _markup MATCHES "\n$")
      string(APPEND _markup "\n")
    endif()
    set(_page "${_head}${_markup}${_tail}")
  endforeach()
  file(WRITE "${OUT}" "${_page}")
else()
  message(FATAL_ERROR "join.cmake: KIND must be script or markup")
endif()
