# SPDX-License-Identifier: MIT
# Merges the sources' texts into a copy of OTHER.ts: every one must already have its translation.
find_program(LUPDATE lupdate REQUIRED)
set(copy "${WORK_DIR}/OTHER-check.ts")
file(COPY_FILE "${SOURCE_DIR}/translations/OTHER.ts" "${copy}")
execute_process(COMMAND ${LUPDATE} -no-obsolete -locations none app engine linkpicker journal views -ts "${copy}"
                WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lupdate failed")
endif()
file(READ "${copy}" ts)
string(REGEX MATCHALL "<source>[^<]*</source>[ \t\r\n]*<translation type=\"unfinished\"" open "${ts}")
list(LENGTH open count)
if(count GREATER 0)
  message(FATAL_ERROR "${count} texts have no translation yet (run scripts/update-translations.sh):\n${open}")
endif()
