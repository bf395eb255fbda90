"""Lays out the sample distribution folder of the release tests: the four
files (each more than one chunk of the copy, every byte value in them), the
driver package with the stand-in tool, a second file beside it that the
release names, and a file in the package's own folder.
Usage: release_sample.py OUT TOOL"""
import os
import shutil
import sys

out, tool = sys.argv[1], sys.argv[2]
package = os.path.join(out, "MCP2221 Windows Driver 2014-10-09")
x64 = os.path.join(package, "Driver Installation Tool", "x64")
shutil.rmtree(out, ignore_errors=True)
os.makedirs(x64)
for k, name in enumerate(["Torvex.exe", "MCP2221DLL-UM_x86.dll", "Torvex_Settings.dat", "Kudor_Settings.dat"]):
    size = (1 << 20) + 4096 * (k + 1) + k
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes((i * 31 + k * 7 + (i >> 10)) & 0xFF for i in range(size)))
shutil.copyfile(tool, os.path.join(x64, "McphCdcDriverInstallationTool.exe"))
with open(os.path.join(x64, "Notes.txt"), "wb") as f:
    f.write(b"Shipped beside the tool.\r\n")
with open(os.path.join(package, "mchpcdc.inf"), "wb") as f:
    f.write(b"; driver information (sample)\r\n" * 40)
