# Writes the Debian changelog of the package from CHANGELOG.md: one entry
# for each "## VERSION — DATE" section, its "- " items as "  * " items.
# Run with -DSOURCE=CHANGELOG.md -DOUTPUT=changelog -DMAINTAINER="...".
file(STRINGS "${SOURCE}" lines ENCODING UTF-8)
set(text "")
set(version "")
set(date "")
set(items "")

function(flush_entry)
  if(version STREQUAL "")
    return()
  endif()
  # The entry's own date, not the build's, so that the file is reproducible.
  execute_process(COMMAND date -u -R -d "${date}" OUTPUT_VARIABLE stamp
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(APPEND text "mkrks (${version}) unstable; urgency=medium\n\n${items}\n"
                     " -- ${MAINTAINER}  ${stamp}\n\n")
  set(text "${text}" PARENT_SCOPE)
endfunction()

foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][^ ]*) .* ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
    flush_entry()
    set(version "${CMAKE_MATCH_1}")
    set(date "${CMAKE_MATCH_2}")
    set(items "")
  elseif(line MATCHES "^- (.*)$")
    string(APPEND items "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  +(.*)$" AND NOT items STREQUAL "")
    string(APPEND items "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
flush_entry()
string(STRIP "${text}" text)
file(WRITE "${OUTPUT}" "${text}\n")
