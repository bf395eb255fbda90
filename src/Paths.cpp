#include "Paths.h"

namespace setup {

String SourceFolderText(const String& currentDir) { return currentDir + String(&kSeparator, 1); }

String DriverFolderText(const String& sourceFolderText) {
    return sourceFolderText + kDriverToolFolder + String(&kSeparator, 1);
}

String DriverToolText(const String& driverFolderText) { return driverFolderText + kDriverToolName; }

namespace {

constexpr const wchar_t* kAsidePrefix = L"Torvex (vorher ";

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

String AsideFolderName(const SYSTEMTIME& t, unsigned n) {
    wchar_t name[64];
    int at = wsprintfW(name, L"%s%04u-%02u-%02u %02u.%02u", kAsidePrefix, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    wsprintfW(name + at, n >= 2 ? L", %u)" : L")", n);
    return name;
}

bool IsAsideFolderName(const String& name) {
    // "Torvex (vorher " "2026-12-16 10.42" [", " 1-2 digits] ")"
    const String prefix = kAsidePrefix;
    const wchar_t* shape = L"dddd-dd-dd dd.dd";
    size_t p = prefix.Length(), stamp = 16;
    if (name.Length() < p + stamp + 1 || !(String(name.c_str(), p) == prefix)) return false;
    for (size_t i = 0; i < stamp; ++i)
        if (shape[i] == L'd' ? !IsDigit(name[p + i]) : name[p + i] != shape[i]) return false;
    size_t rest = name.Length() - p - stamp;
    const wchar_t* r = name.c_str() + p + stamp;
    if (rest == 1) return r[0] == L')';
    if (rest == 4) return r[0] == L',' && r[1] == L' ' && IsDigit(r[2]) && r[2] != L'0' && r[2] != L'1' && r[3] == L')';
    if (rest == 5) return r[0] == L',' && r[1] == L' ' && IsDigit(r[2]) && r[2] != L'0' && IsDigit(r[3]) && r[4] == L')';
    return false;
}

String DriveRoot(const String& folder) {
    wchar_t c = folder.Length() >= 2 ? folder[0] : 0;
    bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    if (!letter || folder[1] != L':') return String();
    return String(folder.c_str(), 2) + L"\\";
}

bool OnMissingDrive(const String& sourceFolderText, UINT driveType) {
    return !DriveRoot(sourceFolderText).IsEmpty() && driveType == DRIVE_NO_ROOT_DIR;
}

}  // namespace setup
