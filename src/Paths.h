// The installer's fixed names and the paths derived from the start folder.
// Pure text: nothing here touches the file system.
#pragma once
#include "winlib/String.h"

namespace setup {

using winlib::String;

constexpr char kSeparator = '\\';
constexpr const char* kDriverToolFolder = "MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64";
constexpr const char* kDriverToolName = "McphCdcDriverInstallationTool.exe";
constexpr const char* kTargetFolder = "C:\\Torvex";

// One file to install: its name in the source folder and its full destination.
struct FileToInstall {
    const char* sourceName;
    const char* destination;
};
constexpr FileToInstall kInstallFiles[] = {
    {"Torvex.exe", "C:\\Torvex\\Torvex.exe"},
    {"MCP2221DLL-UM_x86.dll", "C:\\Torvex\\MCP2221DLL-UM_x86.dll"},
    {"Torvex_Settings.dat", "C:\\Torvex\\Torvex_Settings.dat"},
    {"Kudor_Settings.dat", "C:\\Torvex\\Kudor_Settings.dat"},
};

// The three field texts, each built from the one before it.
String SourceFolderText(const String& currentDir);         // D + "\"
String DriverFolderText(const String& sourceFolderText);   // + tool folder + "\"
String DriverToolText(const String& driverFolderText);     // + tool file name

}  // namespace setup
