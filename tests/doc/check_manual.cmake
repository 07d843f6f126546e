execute_process(COMMAND pdftotext "${PDF}" - OUTPUT_VARIABLE text RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pdftotext could not read ${PDF}")
endif()
# Headings and table cells wrap and the font sets ligatures; compare plain letters, white space folded.
string(REPLACE "ﬁ" "fi" text "${text}")
string(REPLACE "ﬂ" "fl" text "${text}")
string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
foreach(needle "Connecting the meter" "The LCD panel" "Controlling the meter from the PC" "Recording"
               "Exporting, printing and saving pictures" "Options" "--simulate"
               "Select" "Auto" "Rel" "Hz %" "Hold" "Light" "PEAK Max/Min" "Exit PEAK Max/Min" "Max/Min"
               "Exit Max /Min" "Delete" "Export" "Print" "Save" "Sample points" "Infinite" "Sample rate"
               "Skip repeat reading" "Closing the program" "The datas is exported failed." "65,535"
               "to the right and down" "Any other drag" "--model QM270E"
               "recording journal" "was not closed properly" "Recordings" "Export CSV/XLSX" "--no-journal"
               "Recording journal unavailable")
  string(FIND "${text}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual does not mention \"${needle}\"")
  endif()
endforeach()

# The picture of the window is part of the manual, not a broken link.
execute_process(COMMAND pdfimages -list "${PDF}" OUTPUT_VARIABLE images RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pdfimages could not read ${PDF}")
endif()
if(NOT images MATCHES "\n +1 +0 +image +1000 +600 ")
  message(FATAL_ERROR "the manual's first page lacks the 1000 x 600 screenshot:\n${images}")
endif()
