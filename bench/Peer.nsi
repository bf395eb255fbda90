; The peer: the same job as Setup.exe, done by an NSIS installer. One page
; with the target folder and an "Install" button; the run announces the
; folder, creates it, copies the four files from the folder it was started
; from, starts the driver installation tool through the shell and ends.
Name "Torvex"
OutFile "${OUTFILE}"
InstallDir "C:\Torvex"
RequestExecutionLevel user
XPStyle on
AutoCloseWindow true
ShowInstDetails nevershow

Page directory
Page instfiles

Section
  MessageBox MB_OK 'Torvexsoftware wird ins Verzeichnis "C:\Torvex" installiert'
  CreateDirectory "C:\Torvex"
  CopyFiles /SILENT "$EXEDIR\Torvex.exe" "C:\Torvex\Torvex.exe"
  CopyFiles /SILENT "$EXEDIR\MCP2221DLL-UM_x86.dll" "C:\Torvex\MCP2221DLL-UM_x86.dll"
  CopyFiles /SILENT "$EXEDIR\Torvex_Settings.dat" "C:\Torvex\Torvex_Settings.dat"
  CopyFiles /SILENT "$EXEDIR\Kudor_Settings.dat" "C:\Torvex\Kudor_Settings.dat"
  ExecShell "open" "$EXEDIR\MCP2221 Windows Driver 2014-10-09\Driver Installation Tool\x64\McphCdcDriverInstallationTool.exe"
SectionEnd
