# Writes the Debian changelog of the package from CHANGELOG.md: one entry
# for each "## VERSION — DATE" section, its "- " items as "  * " items.
# Run with -DSOURCE=CHANGELOG.md -DOUTPUT=changelog -DMAINTAINER="...".
# Entries carry their own dates, not the build's, so that the file is
# reproducible; entries of one day are an hour apart, so that each is
# later than the one before, as Debian requires.
file(STRINGS "${SOURCE}" lines ENCODING UTF-8)
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][^ ]*) .* ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
    math(EXPR count "${count} + 1")
    set(version_${count} "${CMAKE_MATCH_1}")
    set(date_${count} "${CMAKE_MATCH_2}")
    set(items_${count} "")
  elseif(count GREATER 0 AND line MATCHES "^- (.*)$")
    string(APPEND items_${count} "  * ${CMAKE_MATCH_1}\n")
  elseif(count GREATER 0 AND line MATCHES "^  +(.*)$")
    string(APPEND items_${count} "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()

# From the oldest entry, the last in the file, to the newest.
set(text "")
set(previous_date "")
set(hour 0)
foreach(index RANGE ${count} 1 -1)
  if(date_${index} STREQUAL previous_date)
    math(EXPR hour "${hour} + 1")
  else()
    set(hour 0)
  endif()
  set(previous_date "${date_${index}}")
  execute_process(COMMAND date -u -R -d "${date_${index}} ${hour}:00"
                  OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(text "mkrks (${version_${index}}) unstable; urgency=medium\n\n${items_${index}}\n -- ${MAINTAINER}  ${stamp}\n\n${text}")
endforeach()
string(STRIP "${text}" text)
file(WRITE "${OUTPUT}" "${text}\n")
