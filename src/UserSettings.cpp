/*
 * Marks an installed settings file through its last-write time and later reads that mark to tell
 * whether the file was written since. MarkedTime and ChangedSinceInstalled agree because both use
 * SettingsMark. The rest names, protects and reports kept copies.
 */
#include "UserSettings.h"

namespace setup {

// The P in PAI keeps the folder's inheritable entries out, so only these five apply.
const wchar_t kKeptSecurity[] =
    L"O:BAD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;BU)(A;;0x1200a9;;;S-1-15-2-1)(A;;0x1200a9;;;S-1-15-2-2)";

ULONGLONG SettingsMark(const BYTE* digest) {
    ULONGLONG v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | digest[i];
    return v % kTicksPerSecond;
}

ULONGLONG MarkedTime(ULONGLONG lastWrite, const BYTE* digest) {
    // With lastWrite 123456789 and mark 42 this gives 120000042, whose remainder 42
    // ChangedSinceInstalled finds again.
    return lastWrite - lastWrite % kTicksPerSecond + SettingsMark(digest);
}

bool ChangedSinceInstalled(ULONGLONG lastWrite, const BYTE* digest) {
    return lastWrite % kTicksPerSecond != SettingsMark(digest);
}

bool KeepUsersCopy(bool installed, bool changed) { return installed && changed; }

String KeptName(const String& file, const SYSTEMTIME& t, unsigned n) {
    // Without a dot the stamp goes at the end; otherwise before the last dot.
    size_t dot = file.Length();
    for (size_t i = 0; i < file.Length(); ++i)
        if (file[i] == L'.') dot = i;
    wchar_t stamp[48];
    int at = wsprintfW(stamp, L"_vorher_%04u-%02u-%02u_%02u.%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    // n of 0 or 1 adds no number.
    if (n >= 2) wsprintfW(stamp + at, L"_%u", n);
    return String(file.c_str(), dot) + stamp + String(file.c_str() + dot, file.Length() - dot);
}

String KeptNotice(const String* kept, size_t count) {
    String text;
    text.AppendUtf8(u8"Die Einstellungen in C:\\Torvex waren seit ihrer Installation geändert worden. Die neuen sind "
                    u8"installiert, Ihre bisherigen aufbewahrt:\n");
    for (size_t i = 0; i < count; ++i) text += String(L"\n") + kept[i];
    text.AppendUtf8(u8"\n\nZum Weiterverwenden kopieren Sie sie über die gleichnamige Datei; sonst löschen Sie sie.");
    return text;
}

}  // namespace setup
