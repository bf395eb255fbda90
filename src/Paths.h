// The installer's fixed names and the paths derived from the start folder.
// Pure text: nothing here touches the file system.
#pragma once
#include <windows.h>

#include "winlib/String.h"

namespace setup {

using winlib::String;

constexpr wchar_t kSeparator = L'\\';
constexpr const wchar_t* kDriverToolFolder = L"MCP2221 Windows Driver 2014-10-09\\Driver Installation Tool\\x64";
constexpr const wchar_t* kDriverToolName = L"McphCdcDriverInstallationTool.exe";
constexpr const wchar_t* kTargetFolder = L"C:\\Torvex";
constexpr const wchar_t* kTargetParent = L"C:\\";     // where it lies
constexpr const wchar_t* kTargetName = L"Torvex";      // its name there

// One file to install: its name in the source folder, its full destination,
// and whether the computer's users may write its contents (the program
// keeps its settings there).
struct FileToInstall {
    const wchar_t* sourceName;
    const wchar_t* destination;
    bool settings;
};
constexpr FileToInstall kInstallFiles[] = {
    {L"Torvex.exe", L"C:\\Torvex\\Torvex.exe", false},
    {L"MCP2221DLL-UM_x86.dll", L"C:\\Torvex\\MCP2221DLL-UM_x86.dll", false},
    {L"Torvex_Settings.dat", L"C:\\Torvex\\Torvex_Settings.dat", true},
    {L"Kudor_Settings.dat", L"C:\\Torvex\\Kudor_Settings.dat", true},
};

// The three field texts, each built from the one before it.
String SourceFolderText(const String& currentDir);         // D + "\"
String DriverFolderText(const String& sourceFolderText);   // + tool folder + "\"
String DriverToolText(const String& driverFolderText);     // + tool file name

// The name a folder found in the target's place is moved aside to, beside
// it, when a new one takes its place: "Torvex (vorher 2026-12-16 10.42)",
// the `n`th (from 2 on) of the same minute "Torvex (vorher 2026-12-16 10.42, 2)".
String AsideFolderName(const SYSTEMTIME& when, unsigned n);
// Whether `name` is such a name (n up to 99).
bool IsAsideFolderName(const String& name);

// Whether the start folder lies on a drive letter that this program cannot
// see (a network drive mapped only in the user's non-elevated session):
// `driveType` is what GetDriveTypeW says of its root.
bool OnMissingDrive(const String& sourceFolderText, UINT driveType);
// The root of the drive letter of `folder` ("X:\"), or empty where it has none.
String DriveRoot(const String& folder);

}  // namespace setup
