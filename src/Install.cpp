#include "Install.h"

#include <shellapi.h>

#include "FolderLock.h"
#include "FolderTrust.h"
#include "Paths.h"
#include "winlib/System.h"

namespace setup {

void Failures::Add(Problem problem, const String& path, DWORD code) {
    if (count_ < kMax)
        items_[count_++] = {problem, path, winlib::SystemErrorText(code)};
    else
        ++more_;
}

namespace {

// What happened, and what the user can do about it.
// (UTF-8 in the program, half the size of UTF-16 for German text; made
// UTF-16 as the report is put together.)
struct Advice {
    const char* happened;
    const char* todo;
};

Advice AdviceFor(Problem problem) {
    switch (problem) {
    case Problem::FolderNotCreated:
        return {u8"Das Verzeichnis konnte nicht angelegt werden",
                u8"Prüfen Sie, ob Sie auf Laufwerk C: schreiben dürfen und ob dort eine Datei dieses Namens im Weg "
                u8"ist, und wählen Sie dann „Wiederholen“."};
    case Problem::FolderRefused:
        return {u8"C:\\Torvex ist kein gewöhnliches Verzeichnis, sondern ein Verweis (eine Verbindung, ein "
                u8"symbolischer Link oder ein Bereitstellungspunkt) oder führt an einen anderen Ort; die Installation "
                u8"hat dort nichts gelesen, geschrieben oder gelöscht",
                u8"Lassen Sie einen Administrator den Verweis C:\\Torvex entfernen (der Ort, auf den er zeigt, bleibt "
                u8"dabei unverändert), und wählen Sie dann „Wiederholen“."};
    case Problem::FolderNotSecured:
        return {u8"C:\\Torvex konnte von anderen Benutzern verändert werden und ließ sich nicht schützen; es wurde "
                u8"nichts installiert",
                u8"Lassen Sie einen Administrator die Rechte von C:\\Torvex prüfen und wählen Sie dann „Wiederholen“."};
    case Problem::FolderMoved:
        return {u8"C:\\Torvex wurde während der Installation verschoben oder durch einen Verweis ersetzt; an "
                u8"anderem Ort wurde nichts verändert",
                u8"Lassen Sie einen Administrator prüfen, was mit C:\\Torvex geschehen ist, und wählen Sie dann "
                u8"„Wiederholen“."};
    case Problem::NoTemporaryName:
        return {u8"In C:\\Torvex ist kein vorläufiger Dateiname (tvx0000.tmp bis tvxFFFF.tmp) mehr frei; es wurde "
                u8"nichts verändert",
                u8"Lassen Sie einen Administrator die Dateien tvx….tmp in C:\\Torvex entfernen und wählen Sie dann "
                u8"„Wiederholen“."};
    case Problem::SourceMissing:
        return {u8"Die Datei fehlt im aktuellen Verzeichnis und wurde nicht installiert",
                u8"Legen Sie die Datei von einem vollständigen Installationsmedium in dieses Verzeichnis und wählen "
                u8"Sie dann „Wiederholen“."};
    case Problem::CopyFailed:
        return {u8"Die Datei konnte nicht vollständig kopiert werden",
                u8"Prüfen Sie, ob die Datei lesbar ist und ob auf Laufwerk C: genug Platz frei ist, und wählen Sie "
                u8"dann „Wiederholen“."};
    case Problem::WriteProtected:
        return {u8"Die installierte Datei ist schreibgeschützt und wurde nicht ersetzt",
                u8"Heben Sie den Schreibschutz in den Eigenschaften der Datei auf und wählen Sie dann „Wiederholen“."};
    case Problem::FolderInTheWay:
        return {u8"An der Stelle der Datei steht ein Verzeichnis",
                u8"Verschieben oder löschen Sie dieses Verzeichnis und wählen Sie dann „Wiederholen“."};
    case Problem::InUse:
        return {u8"Die installierte Datei wird von einem laufenden Programm benutzt und konnte nicht ersetzt werden",
                u8"Schließen Sie dieses Programm (zum Beispiel Torvex) und wählen Sie dann „Wiederholen“."};
    case Problem::ReplaceFailed:
        return {u8"Die installierte Datei konnte nicht ersetzt werden",
                u8"Wählen Sie „Wiederholen“, um es noch einmal zu versuchen."};
    case Problem::NotPrepared:
        return {u8"Die Installation konnte in diesem Verzeichnis nicht vorbereitet werden",
                u8"Prüfen Sie, ob auf Laufwerk C: genug Platz frei ist und ob Sie dort schreiben dürfen, und wählen "
                u8"Sie dann „Wiederholen“."};
    case Problem::NotPutBack:
        return {u8"Die vorherige Fassung der Datei konnte nicht zurückgelegt werden; sie liegt unter dem "
                u8"genannten vorläufigen Namen",
                u8"Schließen Sie Programme, die Dateien in C:\\Torvex benutzen, und wählen Sie „Wiederholen“: "
                u8"dann wird sie zurückgelegt (sonst bei der nächsten Installation)."};
    case Problem::NewNotRemoved:
        return {u8"Die neu installierte Datei konnte nicht wieder entfernt werden",
                u8"Schließen Sie Programme, die sie benutzen, und wählen Sie „Wiederholen“: dann wird sie entfernt "
                u8"(sonst bei der nächsten Installation)."};
    case Problem::NotDeleted:
        return {u8"Eine vorläufige Datei der Installation konnte nicht gelöscht werden",
                u8"Schließen Sie Programme, die sie benutzen, und wählen Sie „Wiederholen“: dann wird sie gelöscht "
                u8"(sonst bei der nächsten Installation)."};
    case Problem::NotOurs:
        return {u8"Unter dem Namen des Installationsprotokolls liegt eine Datei, die nicht von einer Installation "
                u8"stammt; sie wurde nicht befolgt, ließ sich aber nicht entfernen",
                u8"Schließen Sie Programme, die sie benutzen, oder lassen Sie einen Administrator sie entfernen, und "
                u8"wählen Sie dann „Wiederholen“."};
    case Problem::JournalNotRead:
        return {u8"Das Protokoll einer unterbrochenen früheren Installation ließ sich nicht lesen; C:\\Torvex wurde "
                u8"deshalb nicht verändert",
                u8"Schließen Sie Programme, die Dateien in C:\\Torvex benutzen, und wählen Sie dann „Wiederholen“."};
    case Problem::AnotherRun:
        return {u8"Eine andere Installation ändert gerade dieses Verzeichnis",
                u8"Warten Sie, bis sie beendet ist, und wählen Sie dann „Wiederholen“."};
    case Problem::LockFailed:
        return {u8"Es ließ sich nicht feststellen, ob eine andere Installation gerade dieses Verzeichnis ändert; "
                u8"deshalb wurde es nicht verändert",
                u8"Schließen Sie andere laufende Installationsprogramme und wählen Sie dann „Wiederholen“. Bleibt "
                u8"der Fehler bestehen, starten Sie den Computer neu und versuchen Sie es noch einmal."};
    case Problem::ToolNotStarted:
        return {u8"Die Treiberinstallation konnte nicht gestartet werden",
                u8"Prüfen Sie, ob der Ordner des Treibers vollständig im aktuellen Verzeichnis liegt, und wählen Sie "
                u8"dann „Wiederholen“."};
    }
    return {u8"", u8""};
}

}  // namespace

String FailureReport(const Failures& failures, FilesState files, Recovered recovered) {
    String text;
    text.AppendUtf8(u8"Die Installation ist nicht vollständig gelungen.");
    bool missing = false, extra = false;
    for (size_t i = 0; i < failures.Count(); ++i) {
        const Failure& f = failures[i];
        Advice advice = AdviceFor(f.problem);
        if (f.problem == Problem::SourceMissing) missing = true;
        if (f.problem == Problem::NotDeleted || f.problem == Problem::NotOurs) extra = true;
        text.AppendUtf8(u8"\n\n");
        text.AppendUtf8(advice.happened);
        text.AppendUtf8(u8":\n");
        text += f.path;
        text.AppendUtf8(u8"\n");
        text.AppendUtf8(advice.todo);
        text.AppendUtf8(u8"\nMeldung des Systems: ");
        text += f.reason;
    }
    if (failures.More()) {
        wchar_t more[96];
        wsprintfW(more, L"\n\n… und %u weitere Meldungen, die hier keinen Platz fanden.",
                  static_cast<unsigned>(failures.More()));
        text += more;
    }
    text.AppendUtf8(u8"\n\n");
    switch (recovered) {
    case Recovered::Nothing:
        break;
    case Recovered::Undone:
    case Recovered::Removed:
        text.AppendUtf8(u8"Eine unterbrochene frühere Installation wurde rückgängig gemacht. ");
        break;
    case Recovered::Completed:
        text.AppendUtf8(u8"Eine unterbrochene frühere Installation wurde abgeschlossen. ");
        break;
    }
    switch (files) {
    case FilesState::Complete:
        text.AppendUtf8(missing ? u8"Die übrigen Dateien sind vollständig installiert."
                                : u8"Die Dateien sind vollständig installiert.");
        break;
    case FilesState::Unchanged:
        if (recovered == Recovered::Nothing)
            text.AppendUtf8(u8"Die installierten Dateien in C:\\Torvex sind unverändert.");
        else if (recovered == Recovered::Undone)
            text.AppendUtf8(u8"C:\\Torvex enthält wieder die Dateien, die vor ihr installiert waren.");
        else if (recovered == Recovered::Removed)
            text.AppendUtf8(u8"Vor ihr war nichts installiert: ihre Dateien sind wieder entfernt.");
        else
            text.AppendUtf8(u8"C:\\Torvex enthält ihre Dateien vollständig.");
        break;
    case FilesState::Unfinished:
        text.AppendUtf8(u8"Die Dateien in C:\\Torvex sind noch nicht wieder vollständig (siehe oben).");
        break;
    }
    if (extra && files != FilesState::Unfinished)
        text.AppendUtf8(u8" Übrig sind nur die oben genannten Dateien, die nicht zur Installation gehören.");
    text.AppendUtf8(u8"\n\n„Wiederholen“ versucht die fehlgeschlagenen Schritte noch einmal; „Abbrechen“ beendet die "
                    u8"Installation.");
    return text;
}

String ForeignFilesNotice(const String& foreign) {
    String text;
    text.AppendUtf8(u8"C:\\Torvex war nicht geschützt: auch andere Benutzer konnten dort Dateien ändern. Jetzt gehört "
                    u8"das Verzeichnis den Administratoren, und nur sie dürfen darin etwas ändern.\n\n"
                    u8"Diese Dateien in C:\\Torvex gehören nicht zur Installation; jeder Benutzer könnte sie dort "
                    u8"abgelegt haben:");
    text += foreign;
    text.AppendUtf8(u8"\n\nÖffnen oder starten Sie sie nicht, solange Sie nicht wissen, woher sie stammen. Ein "
                    u8"Administrator kann sie entfernen.");
    return text;
}

namespace {

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

Problem ProblemOf(SetProblem p) {
    switch (p) {
    case SetProblem::WriteProtected: return Problem::WriteProtected;
    case SetProblem::FolderInTheWay: return Problem::FolderInTheWay;
    case SetProblem::InUse: return Problem::InUse;
    case SetProblem::CopyFailed: return Problem::CopyFailed;
    case SetProblem::NoJournal: return Problem::NotPrepared;
    case SetProblem::NoName: return Problem::NoTemporaryName;
    default: return Problem::ReplaceFailed;
    }
}

}  // namespace

void AddLeftovers(const Leftovers& left, Failures& failures) {
    for (size_t i = 0; i < left.count; ++i) {
        const Leftover& l = left.items[i];
        switch (l.kind) {
        case LeftoverKind::OldCopyNotPutBack:
            failures.Add(Problem::NotPutBack, l.path + L" (vorherige Fassung: " + l.under + L")", l.error);
            break;
        case LeftoverKind::NewFileNotRemoved:
            failures.Add(Problem::NewNotRemoved, l.path, l.error);
            break;
        case LeftoverKind::NotDeleted:
            failures.Add(Problem::NotDeleted, l.path, l.error);
            break;
        case LeftoverKind::NotOurs:
            failures.Add(Problem::NotOurs, l.path, l.error);
            break;
        case LeftoverKind::NotRead:
            failures.Add(Problem::JournalNotRead, l.path, l.error);
            break;
        }
    }
}

namespace {

// The names of the set in C:\Torvex.
const wchar_t* const kSetNames[] = {kInstallFiles[0].sourceName, kInstallFiles[1].sourceName,
                                    kInstallFiles[2].sourceName, kInstallFiles[3].sourceName};
static_assert(sizeof kSetNames / sizeof kSetNames[0] == sizeof kInstallFiles / sizeof kInstallFiles[0],
              "every file of the table is named");

// C:\Torvex made protected from its first moment, or the one that is there;
// either way held open as the folder itself.
DWORD OpenTarget(winlib::Folder& folder) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, MakeDescriptor(kFolderSecurity), FALSE};
    if (!sa.lpSecurityDescriptor) return GetLastError();  // never a folder with the rights of C:\ instead
    DWORD created = CreateDirectoryW(kTargetFolder, &sa) ? ERROR_SUCCESS : GetLastError();
    LocalFree(sa.lpSecurityDescriptor);
    // (FILE_ADD_FILE for the folder's flush.)
    DWORD error = folder.Open(kTargetFolder, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_LIST_DIRECTORY |
                                                 FILE_TRAVERSE | FILE_ADD_FILE);
    // Where nothing could be opened, why it was not created says more.
    return error != ERROR_SUCCESS && created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS ? created : error;
}

}  // namespace

void InstallationRun::InstallFiles(const String& sourceFolder, Failures& failures, RunControl* control) {
    EnableTakeOver();
    winlib::Folder folder;
    DWORD error = OpenTarget(folder);
    if (error != ERROR_SUCCESS) {
        failures.Add(Problem::FolderNotCreated, kTargetFolder, error);
        return;
    }
    FolderFacts facts;
    if (!ReadFacts(folder, facts)) {
        failures.Add(Problem::FolderNotSecured, kTargetFolder, GetLastError());
        return;
    }
    bool trusted = false;
    switch (Judge(facts)) {
    case FolderVerdict::Take:
        trusted = true;
        break;
    case FolderVerdict::Secure: {
        String foreign;
        error = Secure(folder, kSetNames, sizeof kSetNames / sizeof kSetNames[0], foreign);
        if (error != ERROR_SUCCESS) {
            failures.Add(Problem::FolderNotSecured, kTargetFolder, error);
            return;
        }
        foreign_ = foreign;
        break;
    }
    case FolderVerdict::NotFolder:  // a file of that name
        failures.Add(Problem::FolderNotCreated, kTargetFolder, ERROR_ALREADY_EXISTS);
        return;
    case FolderVerdict::Link:
    case FolderVerdict::Elsewhere: {
        String leads = winlib::FinalPath(folder.Handle());
        String path = kTargetFolder;
        if (!leads.IsEmpty())  // "\\?\C:\..."
            path += String(L" (führt nach ") + String(leads.c_str() + 4, leads.Length() - 4) + L")";
        failures.Add(Problem::FolderRefused, path, ERROR_BAD_PATHNAME);
        return;
    }
    }

    // First of all: an earlier run that did not end.
    RecoveryResult recovery = RecoverSet(folder, trusted);
    if (recovery.found)
        recovered_ = recovery.forward ? Recovered::Completed : recovery.hadOld ? Recovered::Undone : Recovered::Removed;
    leftovers_ = recovery.leftovers.Any();
    if (leftovers_) {
        // Its journal stays; a new run now would lose track of what it left.
        AddLeftovers(recovery.leftovers, failures);
        files_ = !recovery.leftovers.OnlyExtraFiles() ? FilesState::Unfinished
                 : recovery.forward                   ? FilesState::Complete
                                                      : FilesState::Unchanged;
        return;
    }
    if (!filesToDo_) return;

    // The set: the files of the table that the source folder holds.
    constexpr size_t kCount = sizeof kInstallFiles / sizeof kInstallFiles[0];
    static_assert(kCount <= kMaxSetFiles, "the journal holds at most kMaxSetFiles files");
    SetFile set[kCount];
    size_t count = 0;
    bool missing = false;
    for (const FileToInstall& file : kInstallFiles) {
        String source = sourceFolder + file.sourceName;
        if (GetFileAttributesW(winlib::ExtendedPath(source).c_str()) == INVALID_FILE_ATTRIBUTES &&
            IsMissing(GetLastError())) {
            failures.Add(Problem::SourceMissing, source, GetLastError());
            missing = true;
            continue;
        }
        set[count++] = {source, file.destination};
    }
    if (count == 0) {  // nothing to install: the files are unchanged
        files_ = FilesState::Unchanged;
        return;
    }

    SetResult r = ReplaceSet(folder, set, count, control);
    stopped_ = r.problem == SetProblem::Stopped;
    if (!r.complete && !stopped_) {
        const SetFile& f = set[r.file];
        bool folderWide = r.problem == SetProblem::NoJournal || r.problem == SetProblem::NoName;
        String path = r.problem == SetProblem::CopyFailed ? f.source + L" -> " + f.destination
                      : folderWide                        ? String(kTargetFolder)
                                                          : f.destination;
        failures.Add(r.error == ERROR_BAD_PATHNAME ? Problem::FolderMoved : ProblemOf(r.problem), path, r.error);
    }
    AddLeftovers(r.leftovers, failures);
    leftovers_ = r.leftovers.Any();
    files_ = leftovers_ && !r.leftovers.OnlyExtraFiles() ? FilesState::Unfinished
             : r.complete                                ? FilesState::Complete
                                                         : FilesState::Unchanged;
    filesToDo_ = !r.complete || missing;
}

void InstallationRun::Try(const String& sourceFolder, const String& tool, Failures& failures,
                          RunControl* control) {
    recovered_ = Recovered::Nothing;
    stopped_ = false;
    if (filesToDo_ || leftovers_) {
        // The recovery, the folder and the files under the lock of the whole machine.
        FolderLock lock(control ? control->StopEvent() : nullptr);
        switch (lock.Result()) {
        case FolderLock::Held: InstallFiles(sourceFolder, failures, control); break;
        case FolderLock::Busy: failures.Add(Problem::AnotherRun, kTargetFolder, lock.Error()); break;
        case FolderLock::Failed: failures.Add(Problem::LockFailed, kTargetFolder, lock.Error()); break;
        case FolderLock::Stopped: return;
        }
    }
    if (toolToDo_ && !stopped_ && control && control->Stopped()) stopped_ = true;  // after the commit
    if (toolToDo_ && !stopped_) {
        size_t before = failures.Count();
        StartTool(tool, failures);
        toolToDo_ = failures.Count() > before;
    }
}

namespace {

// The system error code for a failure result of ShellExecute. Most of the
// shell's codes are the system's own; the others mean something else there.
DWORD ShellResultError(INT_PTR result) {
    switch (result) {
    case 0: return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
    default: return static_cast<DWORD>(result);  // file or path not found, access denied, bad format
    }
}

}  // namespace

void StartTool(const String& program, Failures& failures) {
    SetLastError(ERROR_SUCCESS);
    INT_PTR result = winlib::ShellOpen(program.c_str());  // shell32 from the system folder only
    if (result > 32) return;
    // The shell's result is its documented answer; the last error means
    // something only when the shell itself could not be reached.
    DWORD error = result == 0 ? GetLastError() : ShellResultError(result);
    if (error == ERROR_SUCCESS) error = ShellResultError(result);
    failures.Add(Problem::ToolNotStarted, program, error);
}

}  // namespace setup
