/*
 * Merges two lists of processes into one without duplicates, keyed by process id, and words the
 * German question from it. The order of the merge decides which name and which closable flag a
 * process keeps.
 */
#include "FileUsers.h"

#include "winlib/Folder.h"

namespace setup {

AppKind KindOf(int type) {
    // CollectUsers tests for MainWindow alone, so folding the remaining types into Unknown does
    // not change its answer.
    return type == 1 ? AppKind::MainWindow : type == 3 ? AppKind::Service : AppKind::Unknown;
}

bool IsInstalledImage(const String& image, const String* files, size_t count) {
    // QueryFullProcessImageName may give the long form of a long path.
    const wchar_t* p = image.c_str();
    size_t n = image.Length();
    // `\\?\C:\a.exe` is compared as `C:\a.exe`.
    if (n > 4 && p[0] == L'\\' && p[1] == L'\\' && p[2] == L'?' && p[3] == L'\\') p += 4, n -= 4;
    for (size_t i = 0; i < count; ++i)
        if (winlib::SameName(String(p, n), files[i])) return true;
    return false;
}

size_t CollectUsers(const ReportedProcess* byImage, size_t imageCount, const ReportedProcess* reported,
                    size_t reportedCount, DWORD self, FileUser* out, size_t max) {
    size_t n = 0;
    auto add = [&](const ReportedProcess& p, bool closable) {
        // Once `max` entries are written, further processes are dropped without a sign to the
        // caller.
        if (p.pid == self || n == max) return;
        for (size_t i = 0; i < n; ++i)
            if (out[i].pid == p.pid) return;
        out[n].pid = p.pid;
        out[n].name = p.name;
        out[n].closable = closable;
        ++n;
    };
    // Images go first: a process found both ways keeps its path as name and stays closable, even
    // if reported as a service.
    for (size_t i = 0; i < imageCount; ++i) add(byImage[i], true);
    for (size_t i = 0; i < reportedCount; ++i) add(reported[i], reported[i].kind == AppKind::MainWindow);
    return n;
}

String UserText(const FileUser& user) {
    // At most 22 characters are needed, a ten-digit id and the terminator included; the name, of
    // any length, is appended outside the buffer.
    wchar_t pid[32];
    wsprintfW(pid, L" (Prozess %lu)", user.pid);
    return user.name + pid;
}

String CloseQuestion(const FileUser* users, size_t count) {
    String text;
    text.AppendUtf8(u8"Torvex läuft noch, oder ein anderes Programm benutzt Dateien in C:\\Torvex:\n");
    for (size_t i = 0; i < count; ++i) text += String(L"\n") + UserText(users[i]);
    text.AppendUtf8(u8"\n\n„Schließen“ bittet diese Programme, sich zu beenden, wie Sie sie selbst schließen würden, "
                    u8"und setzt die Installation dann fort; sie werden danach nicht wieder gestartet.\n"
                    u8"„Abbrechen“ beendet die Installation; es wird nichts verändert.");
    return text;
}

}  // namespace setup
