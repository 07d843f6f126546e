#!/usr/bin/env bash
# Builds Hidwire.dll for 32-bit Windows with MinGW-w64 against the Windows headers and import
# libraries it ships (no stand-in layer), then checks what the DLL exports and imports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=i686-w64-mingw32-g++
objdump=i686-w64-mingw32-objdump
out="$root/build-hidwire-mingw"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }

command -v "$cxx" >/dev/null || { echo "FAIL: $cxx not found (package g++-mingw-w64-i686)"; exit 1; }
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

if [ "$failures" -ne 0 ]; then
    echo "test-extra-mingw: $failures check(s) failed"
    exit 1
fi
echo "test-extra-mingw: all checks passed"
