# SPDX-License-Identifier: MIT
execute_process(COMMAND pdftotext -nopgbrk "${PDF}" - OUTPUT_VARIABLE text RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pdftotext could not read ${PDF}")
endif()
# A page's number, on a line of its own at its foot, can fall inside a heading that wraps there.
string(REGEX REPLACE "\n[0-9]+\n\n" "\n" text "${text}")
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
               "Recording journal unavailable" "Keep recordings for" "Keep recordings up to"
               "Logging without a window: meterview-log" "--list" "--output FILE" "--format jsonl" "--press BUTTON"
               "--no-reconnect" "Combined View" "Add Channel" "V × A = W")
  string(FIND "${text}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual does not mention \"${needle}\"")
  endif()
endforeach()

# The recordings outlive the program now; the manual must not say otherwise.
foreach(stale "are not kept" "export them first")
  string(FIND "${text}" "${stale}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the manual still says \"${stale}\"")
  endif()
endforeach()

# The Chinese half, in the window's own Chinese texts. Chinese lines wrap anywhere, so white
# space is left out on both sides.
string(REPLACE " " "" compact "${text}")
foreach(needle "软件用户手册（中文）" "连接万用表" "液晶显示面板" "从电脑控制万用表" "记录日志" "记录档案…"
               "导出CSV/XLSX…" "日志开启" "meterview上次未正常关闭" "记录保存期限" "记录总量上限" "采样点数"
               "跳过重复读数" "数据导出失败。" "65,535" "无窗口记录：meterview-log" "--simulate" "--press")
  string(FIND "${compact}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the Chinese manual does not mention \"${needle}\"")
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
