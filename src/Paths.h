// The installer's fixed names and the paths derived from the start folder.
// Pure text: nothing here touches the file system.
#pragma once
#include "winlib/String.h"

namespace setup {

using winlib::String;

constexpr wchar_t kSeparator = L'\\';
constexpr const wchar_t* kDriverToolFolder = L"MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64";
constexpr const wchar_t* kDriverToolName = L"McphCdcDriverInstallationTool.exe";
constexpr const wchar_t* kTargetFolder = L"C:\\Torvex";

// One file to install: its name in the source folder and its full destination.
struct FileToInstall {
    const wchar_t* sourceName;
    const wchar_t* destination;
};
constexpr FileToInstall kInstallFiles[] = {
    {L"Torvex.exe", L"C:\\Torvex\\Torvex.exe"},
    {L"MCP2221DLL-UM_x86.dll", L"C:\\Torvex\\MCP2221DLL-UM_x86.dll"},
    {L"Torvex_Settings.dat", L"C:\\Torvex\\Torvex_Settings.dat"},
    {L"Kudor_Settings.dat", L"C:\\Torvex\\Kudor_Settings.dat"},
};

// The three field texts, each built from the one before it.
String SourceFolderText(const String& currentDir);         // D + "\"
String DriverFolderText(const String& sourceFolderText);   // + tool folder + "\"
String DriverToolText(const String& driverFolderText);     // + tool file name

}  // namespace setup
