// The programs that use the installed files, found before anything in
// C:\Torvex changes: each process whose image is one of the files (by its
// path), and whatever the Restart Manager reports for them. Pure decisions
// and texts; Running.h asks the system.
#pragma once
#include <windows.h>

#include "winlib/String.h"

namespace setup {

using winlib::String;

// What the Restart Manager tells of a process (RM_PROCESS_INFO, in short).
enum class AppKind { MainWindow, OtherWindow, Service, Explorer, Console, Critical, Unknown };
AppKind KindOf(int rmAppType);  // an RM_APP_TYPE value

struct ReportedProcess {
    DWORD pid;
    String name;  // the application's name as Windows shows it
    AppKind kind;
};

// A program that uses the files.
struct FileUser {
    DWORD pid = 0;
    String name;            // its image's path, or the name Windows gives it
    bool closable = false;  // a close request to its windows may end it
};

constexpr size_t kMaxFileUsers = 16;

// Whether `image` (a process's full path) is one of the `count` files.
bool IsInstalledImage(const String& image, const String* files, size_t count);

// Collects the users: the processes running one of the files (`byImage`,
// their images' paths), then those the Restart Manager reported that are
// not among them. The installer itself (`self`) never counts. A process
// running one of the files, or reported as an application with a main
// window, can be asked to close; a service, Explorer, a console program, a
// critical process or one Windows cannot classify cannot (from here).
// At most `max`; returns the number written to `out`.
size_t CollectUsers(const ReportedProcess* byImage, size_t imageCount, const ReportedProcess* reported,
                    size_t reportedCount, DWORD self, FileUser* out, size_t max);

// "C:\Torvex\Torvex.exe (Prozess 1234)": the user as the texts name it.
String UserText(const FileUser& user);

// The question asked when there are users that can be asked to close:
// which they are, what "Schließen" does (a close request, as the user would
// close them; the installation goes on once they have ended; they are not
// started again afterwards) and what "Abbrechen" does (nothing changed).
String CloseQuestion(const FileUser* users, size_t count);

}  // namespace setup
