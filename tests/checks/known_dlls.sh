#!/usr/bin/env bash
# Setup.exe imports only DLLs that Windows always takes from its own folder
# (the "known DLLs" of the session manager), so that no DLL of the same name
# beside the installer on the distribution medium can be loaded in their
# place before the program's first line runs. Any other DLL is loaded at run
# time, from the system folder, after the DLL search has been hardened.
# Usage: known_dlls.sh path/to/Setup.exe
set -euo pipefail
exe=${1:?usage: known_dlls.sh Setup.exe}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

# Known DLLs of 32-bit processes on Windows 7 to 11 (lower case); ntdll and
# kernelbase are never looked for elsewhere either. Left out although known:
# shell32, shlwapi and shcore. Wine keeps no such list, and shcore, which the
# other two import, is one it takes from the program's folder when a copy
# lies there, before the program runs.
known="advapi32 clbcatq combase comdlg32 coml2 gdi32 gdiplus imagehlp imm32 kernel32 kernelbase
       msctf msvcrt normaliz nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost setupapi
       user32 wldap32 ws2_32"

# Both ordinary and delay-load imports: objdump names each with "DLL Name:".
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z' | sort -u)
if [ -z "$imports" ]; then
  echo "FAIL: no imports found in $exe (is it a PE file?)"
  exit 1
fi

status=0
for dll in $imports; do
  base=${dll%.dll}
  if [[ " $(echo $known) " != *" $base "* ]]; then
    echo "FAIL: $exe imports $dll, which is not on the list above; load it at run time from the system folder"
    status=1
  fi
done
[ $status -eq 0 ] && echo "ok: imports only known DLLs: $(echo $imports)"
exit $status
