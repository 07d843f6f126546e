#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Hidwire.dll for 32-bit Windows with MinGW-w64 against the Windows headers and import
# libraries it ships (no stand-in layer), then checks what the DLL exports and imports; configures
# the whole project for Windows; and compiles every source of engine/, linkpicker/ and uartbridge/
# against MinGW's Windows headers, so that none of them leans on the stand-in layer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=i686-w64-mingw32-g++
# The program's sources use std::mutex and std::thread, which MinGW has only in its POSIX thread model.
cxx_posix=i686-w64-mingw32-g++-posix
objdump=i686-w64-mingw32-objdump
out="$root/build-hidwire-mingw"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }

for c in "$cxx" "$cxx_posix"; do
    command -v "$c" >/dev/null || { echo "FAIL: $c not found (package g++-mingw-w64-i686)"; exit 1; }
done
mkdir -p "$out"
flags=(-std=c++17 -O2 -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Werror
       -I"$root/hidwire" -I"$root/platform/include")
runtime=(-static-libgcc -static-libstdc++)

exports() { "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && NR > 1 {print $NF}'; }
imports() { "$objdump" -p "$1" | awk '/DLL Name:/ {print tolower($3)}' | sort; }

# The library itself.
"$cxx" "${flags[@]}" -DHIDWIRE_BUILDING -shared -o "$out/Hidwire.dll" "$root/hidwire/hidwire.cpp" \
    "$root/hidwire/hidwire.def" -Wl,--kill-at -lsetupapi -lhid "${runtime[@]}"
i686-w64-mingw32-dlltool -k -d "$root/hidwire/hidwire.def" -D Hidwire.dll -l "$out/libHidwire.dll.a"
pass "Hidwire.dll and its import library built for i686 Windows from hidwire/hidwire.cpp"

# The .def file must name every export with the argument size the compiler gives it.
"$cxx" "${flags[@]}" -DHIDWIRE_BUILDING -shared -o "$out/Hidwire-nodef.dll" "$root/hidwire/hidwire.cpp" \
    -Wl,--output-def,"$out/generated.def" -lsetupapi -lhid "${runtime[@]}"
generated=$(awk '$1 ~ /@/ {print $1}' "$out/generated.def" | sort)
committed=$(awk '$1 ~ /@/ {print $1}' "$root/hidwire/hidwire.def" | sort)
[ "$generated" = "$committed" ] && pass "hidwire/hidwire.def matches the compiled __stdcall names" \
    || fail "hidwire/hidwire.def differs from the compiled names: $(echo $generated)"

expected=(HidwireInt CH9329GetHidGuid CH9329OpenDevice CH9329OpenDevicePath CH9329GetDevicePath
          CH9329GetAttributes CH9329GetBufferLen CH9329SetTimeOut CH9329ReadData CH9329WriteData
          CH9329InitThreadData CH9329GetThreadDataLen CH9329ReadThreadData CH9329ClearThreadData
          CH9329StopThread CH9329GetCFG CH9329SetCFG CH9329SetDEF CH9329Reset CH9329CloseDevice)
mapfile -t actual < <(exports "$out/Hidwire.dll")
for name in "${expected[@]}"; do
    printf '%s\n' "${actual[@]}" | grep -qx "$name" && pass "exports $name" || fail "missing export $name"
done
[ "${#actual[@]}" -eq "${#expected[@]}" ] && pass "exactly ${#expected[@]} exports" \
    || fail "${#actual[@]} exports, expected ${#expected[@]}: ${actual[*]}"
decorated=$(printf '%s\n' "${actual[@]}" | grep -E '@|^_' || true)
[ -z "$decorated" ] && pass "no decorated export names" || fail "decorated exports: $decorated"

mapfile -t dlls < <(imports "$out/Hidwire.dll")
for dll in "${dlls[@]}"; do
    case "$dll" in
        kernel32.dll|setupapi.dll|hid.dll|msvcrt.dll) pass "imports from $dll" ;;
        *) fail "unexpected import from $dll" ;;
    esac
done
for dll in kernel32.dll setupapi.dll hid.dll; do
    printf '%s\n' "${dlls[@]}" | grep -qx "$dll" || fail "no import from $dll"
done

grep -aq "Hidwire Built on %s at %s" "$out/Hidwire.dll" && pass "the load banner's format is in the DLL" \
    || fail "no load banner in the DLL"

# A __stdcall client resolves every function through the import library.
"$cxx" "${flags[@]}" -o "$out/hidwire-client.exe" "$root/tests/hidwire/mingw/client.cpp" \
    -L"$out" -lHidwire "${runtime[@]}"
pass "a client calling all 20 functions links against the import library"
client_imports=$("$objdump" -p "$out/hidwire-client.exe" | awk '/DLL Name: Hidwire.dll/ {f=1; next} /DLL Name:/ {f=0} f && NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $NF}')
[ "$(echo "$client_imports" | grep -c .)" -eq "${#expected[@]}" ] && pass "the client imports ${#expected[@]} names from Hidwire.dll" \
    || fail "client imports from Hidwire.dll: $client_imports"

# Compiled into another library the functions stay internal to it.
"$cxx" "${flags[@]}" -DHIDWIRE_INTERNAL -shared -o "$out/host.dll" "$root/tests/hidwire/mingw/host.cpp" \
    "$root/hidwire/hidwire.cpp" -Wl,--kill-at -lsetupapi -lhid "${runtime[@]}"
host_exports=$(exports "$out/host.dll" | tr '\n' ' ')
[ "$host_exports" = "hostProbe " ] && pass "with HIDWIRE_INTERNAL a host library exports only its own names" \
    || fail "host library exports: $host_exports"

# The whole project configures for Windows: no stand-in layer, no simulated hardware, and the
# deliverables link the system's SetupAPI, HID and window libraries. Qt's CMake files come from
# the host; Debian has no ActiveQt, so an empty package stands in for Qt5::AxContainer here.
qtcmake=$(dirname "$(dirname "$(find /usr/lib -path '*cmake/Qt5/Qt5Config.cmake' -print -quit)")")
cfg="$out/configure"
rm -rf "$cfg" && mkdir -p "$cfg/ax"
cat > "$cfg/ax/Qt5AxContainerConfig.cmake" <<'AX'
if(NOT TARGET Qt5::AxContainer)
  add_library(Qt5::AxContainer INTERFACE IMPORTED)
endif()
set(Qt5AxContainer_FOUND TRUE)
AX
if cmake -S "$root" -B "$cfg/build" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
        -DQt5_DIR="$qtcmake/Qt5" -DQt5AxContainer_DIR="$cfg/ax" >"$cfg/log" 2>&1; then
    pass "the project configures for i686 Windows"
    ninja_file="$cfg/build/build.ninja"
    link_of() { awk -v t="$1" '$1 == "build" && index($2, t) {f=1; next} f && /LINK_LIBRARIES/ {print; exit}' "$ninja_file"; }
    for dll in Hidwire.dll:"setupapi hid" Linkpicker.dll:"setupapi hid user32 SLABHIDtoUART" \
               Uartbridge.dll:"setupapi hid user32"; do
        name=${dll%%:*}; libs=${dll#*:}; line=$(link_of "bin/$name")
        [ -n "$line" ] || { fail "no $name in the Windows build"; continue; }
        for lib in $libs; do
            [[ " $line " == *" -l$lib "* ]] && pass "$name links $lib" || fail "$name does not link $lib"
        done
    done
    if grep -qE -- '(-l|lib)(winapi|sim|axcontainer|winshell)([ .]|$)' "$ninja_file"; then
        fail "the Windows build contains the stand-in layer or the simulation"
    else
        pass "the Windows build has no stand-in layer and no simulation"
    fi
else
    fail "the project does not configure for Windows: $(tail -5 "$cfg/log")"
fi

# Every source of the Windows-side folders compiles against MinGW's Windows headers. Only the one
# include that selects the SDK (winapi.h), the portable thread-join annotation (threadjoin.h) and
# our declaration of the bridge library are on the path: a source that needs anything else of
# platform/ fails here.
syn="$out/syntax"
rm -rf "$syn" && mkdir -p "$syn/include"
cp "$root/platform/include/winapi.h" "$root/platform/include/threadjoin.h" "$root/platform/slabhidtouart/SLABHIDtoUART.h" \
    "$syn/include/"
uic=$(command -v uic || echo /usr/lib/qt5/bin/uic)
"$uic" "$root/linkpicker/dlgdeviceselect.ui" -o "$syn/include/ui_dlgdeviceselect.h"
qtinc=$(dirname "$(find /usr/include -path '*qt5/QtCore/qglobal.h' -print -quit)")/..
# The build gives the version text from CMakeLists.txt; any text serves a syntax check.
syntax=(-std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Werror -DQT_NO_DEBUG
        -DMV_VERSION_TEXT='"0"'
        -I"$root/engine" -I"$root/linkpicker" -I"$root/uartbridge" -I"$root/hidwire" -I"$root/journal" -I"$root/watch"
        -I"$root/cli" -I"$root/app"
        -I"$syn/include"
        -isystem "$qtinc" -isystem "$qtinc/QtCore" -isystem "$qtinc/QtGui" -isystem "$qtinc/QtWidgets")
checked=0
for src in "$root"/engine/*.cpp "$root"/linkpicker/*.cpp "$root"/uartbridge/*.cpp "$root"/cli/*.cpp \
           "$root"/app/cableaccess.cpp "$root"/app/cableaccess_windows.cpp; do
    # The broker's link is built only where libmosquitto is found, which MinGW has none of here.
    case "$src" in "$root"/cli/mqttlink.cpp) continue ;; esac
    defs=()
    case "$src" in "$root"/linkpicker/*) defs=(-DLINKPICKER_BUILDING -DHIDWIRE_INTERNAL) ;; esac
    rel=${src#"$root"/}
    if errors=$("$cxx_posix" "${syntax[@]}" "${defs[@]}" "$src" 2>&1); then
        checked=$((checked + 1))
    else
        fail "$rel does not compile for Windows: $(echo "$errors" | grep -m3 -E 'error|warning')"
    fi
done
pass "$checked sources of engine/, linkpicker/, uartbridge/, cli/ and the app's cable check compile against the Windows headers"

if [ "$failures" -ne 0 ]; then
    echo "test-extra-mingw: $failures check(s) failed"
    exit 1
fi
echo "test-extra-mingw: all checks passed"
