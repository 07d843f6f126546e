// SPDX-License-Identifier: MIT
// The shell's ShellExecuteW: opens a file with the application the desktop associates with it.
#pragma once

#include "win/types.h"

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// Results of 32 and below are errors: these, or ERROR_FILE_NOT_FOUND (2), ERROR_PATH_NOT_FOUND (3).
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_SHARE 26
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_DDETIMEOUT 28
#define SE_ERR_DDEFAIL 29
#define SE_ERR_DDEBUSY 30
#define SE_ERR_NOASSOC 31
#ifndef ERROR_PATH_NOT_FOUND
#  define ERROR_PATH_NOT_FOUND 3L
#endif

#if defined(WINSHELL_BUILDING)
#  define WINSHELL_API __attribute__((visibility("default")))
#else
#  define WINSHELL_API
#endif

extern "C" {

WINSHELL_API HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile,
                                            LPCWSTR lpParameters, LPCWSTR lpDirectory,
                                            INT nShowCmd);

} // extern "C"
