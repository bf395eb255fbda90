#include "Install.h"

#include <shellapi.h>

#include "Exchange.h"
#include "FolderLock.h"
#include "FolderTrust.h"
#include "Package.h"
#include "Paths.h"
#include "Recovery.h"
#include "Release.h"
#include "SettingsKeep.h"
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

// A file of the distribution is not the one shipped: only a fresh copy helps.
const char* const kCopyAgain =
    u8"Kopieren Sie die Installationsdateien noch einmal vollständig vom Originaldatenträger oder aus dem Download "
    u8"in dieses Verzeichnis und wählen Sie dann „Wiederholen“.";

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
    case Problem::FolderNotChecked:
        return {u8"Wer C:\\Torvex ändern darf, ließ sich nicht feststellen; es wurde nichts installiert",
                u8"Lassen Sie einen Administrator die Rechte von C:\\Torvex prüfen und wählen Sie dann „Wiederholen“."};
    case Problem::FolderHeld:
        return {u8"C:\\Torvex konnte auch von anderen Benutzern verändert werden und soll deshalb durch ein neues, "
                u8"geschütztes Verzeichnis ersetzt werden; das bisherige ließ sich aber nicht beiseitelegen, weil ein "
                u8"Programm es oder eine Datei darin geöffnet hält. Es wurde nichts verändert",
                u8"Schließen Sie Programme und Fenster, die C:\\Torvex oder Dateien darin geöffnet haben (zum Beispiel "
                u8"Torvex oder ein Explorer-Fenster), und wählen Sie dann „Wiederholen“."};
    case Problem::FolderTaken:
        return {u8"Während die Installation das bisherige C:\\Torvex beiseitelegte, hat jemand anderes dort ein neues "
                u8"Verzeichnis angelegt. Die neuen Dateien liegen vollständig im genannten neuen Verzeichnis bereit, "
                u8"aber noch nicht unter C:\\Torvex",
                u8"Lassen Sie einen Administrator prüfen, wer C:\\Torvex angelegt hat, und wählen Sie dann "
                u8"„Wiederholen“: dann wird es ebenfalls beiseitegelegt und die Installation abgeschlossen."};
    case Problem::DriveNotConnected:
        return {u8"Das Laufwerk des aktuellen Verzeichnisses ist für Programme, die als Administrator laufen, nicht "
                u8"verbunden (ein Netzlaufwerk, das nur für Ihre eigenen Programme verbunden ist); es wurde nichts "
                u8"installiert",
                u8"Kopieren Sie das Installationsverzeichnis auf diesen Computer oder starten Sie Setup.exe über "
                u8"seinen Netzwerkpfad (\\\\Server\\Freigabe\\...): wählen Sie „Abbrechen“ und starten Sie die "
                u8"Installation von dort neu."};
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
    case Problem::StillRunning:
        return {u8"Das Programm wurde gebeten, sich zu beenden, läuft aber noch; es wurde nichts verändert",
                u8"Beenden Sie es selbst (antworten Sie ihm, falls es nach ungesicherten Änderungen fragt) und "
                u8"wählen Sie dann „Wiederholen“."};
    case Problem::NotClosable:
        return {u8"Das Programm benutzt Dateien in C:\\Torvex und lässt sich von hier aus nicht schließen; es wurde "
                u8"nichts verändert",
                u8"Beenden Sie es selbst (einen Dienst in der Diensteverwaltung) und wählen Sie dann „Wiederholen“."};
    case Problem::ToolNotStarted:
        return {u8"Die Treiberinstallation konnte nicht gestartet werden",
                u8"Prüfen Sie, ob der Ordner des Treibers vollständig im aktuellen Verzeichnis liegt, und wählen Sie "
                u8"dann „Wiederholen“."};
    case Problem::NotShipped:
        return {u8"Die Datei ist beschädigt oder nicht die, die mit diesem Installationsprogramm ausgeliefert wurde; "
                u8"es wurde keine Datei installiert",
                kCopyAgain};
    case Problem::ShippedMissing:
        return {u8"Die Datei fehlt im aktuellen Verzeichnis; es wurde keine Datei installiert", kCopyAgain};
    case Problem::PackageChanged:
        return {u8"Die Datei des Treiberpakets ist beschädigt oder nicht die, die mit diesem Installationsprogramm "
                u8"ausgeliefert wurde; die Treiberinstallation wurde nicht gestartet",
                kCopyAgain};
    case Problem::PackageMissing:
        return {u8"Die Datei des Treiberpakets fehlt; die Treiberinstallation wurde nicht gestartet", kCopyAgain};
    case Problem::PackageNotRead:
        return {u8"Die Datei des Treiberpakets konnte nicht gelesen werden; die Treiberinstallation wurde nicht "
                u8"gestartet",
                kCopyAgain};
    case Problem::PackageExtra:
        return {u8"Neben der Treiberinstallation liegt eine Datei, die nicht zum Treiberpaket gehört; die "
                u8"Treiberinstallation wurde nicht gestartet, weil sie diese Datei mit Administratorrechten laden könnte",
                u8"Löschen Sie die Datei, oder kopieren Sie die Installationsdateien noch einmal vom Originaldatenträger "
                u8"oder aus dem Download in ein neues Verzeichnis und starten Sie Setup.exe von dort; dann wählen Sie "
                u8"„Wiederholen“."};
    case Problem::Needs64Bit:
        return {u8"Die Treiberinstallation braucht ein 64-Bit-Windows; auf diesem 32-Bit-Windows kann sie nicht "
                u8"laufen und wurde nicht gestartet",
                u8"Installieren Sie den Treiber auf einem Computer mit 64-Bit-Windows; ein neuer Versuch auf diesem "
                u8"Computer hilft nicht."};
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

String MovedAsideNotice(const String& aside) {
    String text;
    text.AppendUtf8(u8"C:\\Torvex war nicht geschützt: auch andere Benutzer konnten dort Dateien ändern. Die "
                    u8"Installation hat deshalb ein neues Verzeichnis C:\\Torvex angelegt, in dem nur Administratoren "
                    u8"etwas ändern dürfen, und die Dateien dort installiert.\n\n"
                    u8"Das bisherige Verzeichnis liegt unverändert unter:\n");
    text += aside;
    text.AppendUtf8(u8"\n\nJeder Benutzer könnte dort Dateien abgelegt haben: Öffnen oder starten Sie nichts daraus, "
                    u8"solange Sie nicht wissen, woher es stammt. Das Verzeichnis gehört Ihnen; Sie können es behalten "
                    u8"oder löschen.");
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

// C:\Torvex made protected from its first moment, or the one that is there;
// either way held open as the folder itself.
DWORD OpenTarget(winlib::Folder& folder) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, MakeDescriptor(kFolderSecurity), FALSE};
    if (!sa.lpSecurityDescriptor) return GetLastError();  // never a folder with the rights of C:\ instead
    DWORD created = CreateDirectoryW(kTargetFolder, &sa) ? ERROR_SUCCESS : GetLastError();
    LocalFree(sa.lpSecurityDescriptor);
    // (FILE_ADD_FILE for the folder's flush.)
    DWORD error = folder.Open(kTargetFolder, READ_CONTROL | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE);
    // Where nothing could be opened, why it was not created says more.
    return error != ERROR_SUCCESS && created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS ? created : error;
}

// The refusal of a folder that is a link or leads elsewhere, naming where.
void Refuse(HANDLE folder, Failures& failures) {
    String leads = winlib::FinalPath(folder);
    String path = kTargetFolder;
    if (!leads.IsEmpty())  // "\\?\C:\..."
        path += String(L" (führt nach ") + String(leads.c_str() + 4, leads.Length() - 4) + L")";
    failures.Add(Problem::FolderRefused, path, ERROR_BAD_PATHNAME);
}

constexpr size_t kSetCount = sizeof kInstallFiles / sizeof kInstallFiles[0];
static_assert(kSetCount <= kMaxSetFiles, "the journal holds at most kMaxSetFiles files");

}  // namespace

// The release's checks of a set's files, one for each file it names.
struct SetChecks {
    ShippedCheck* items[kSetCount] = {};
    SetChecks() = default;
    SetChecks(const SetChecks&) = delete;
    SetChecks& operator=(const SetChecks&) = delete;
    ~SetChecks() {
        for (ShippedCheck* c : items) delete c;
    }
};

namespace {

// The files of the table that the source folder holds, as a set, each with
// its access list and, in a release build, the check of what it reads
// against the release; a missing one is reported. A release build installs
// nothing while any file is missing (0).
size_t BuildSet(const String& sourceFolder, SetFile* set, SetChecks& checks, Failures& failures, bool& missing) {
    const Release& release = ShippedRelease();
    size_t count = 0;
    missing = false;
    for (const FileToInstall& file : kInstallFiles) {
        String source = sourceFolder + file.sourceName;
        const ShippedFile* shipped = release.Find(file.sourceName);
        if (release.IsRelease() && !shipped) {  // no release names it: never the shipped one
            failures.Add(Problem::NotShipped, source, ERROR_INVALID_DATA);
            missing = true;
            continue;
        }
        if (GetFileAttributesW(winlib::ExtendedPath(source).c_str()) == INVALID_FILE_ATTRIBUTES &&
            IsMissing(GetLastError())) {
            failures.Add(release.IsRelease() ? Problem::ShippedMissing : Problem::SourceMissing, source,
                         GetLastError());
            missing = true;
            continue;
        }
        if (shipped) checks.items[count] = new ShippedCheck(*shipped);
        set[count] = {source, file.destination, file.settings ? kSettingsSecurity : nullptr, checks.items[count],
                      file.settings};
        ++count;
    }
    return missing && release.IsRelease() ? 0 : count;
}

// The failure of a set replacement that did not complete: a file that is
// not the one shipped is named as such.
void AddSetFailure(const SetResult& r, const SetFile* set, const SetChecks& checks, const String& folder,
                   Failures& failures) {
    const SetFile& f = set[r.file];
    if (checks.items[r.file] && checks.items[r.file]->Result() != Verdict::Same) {
        failures.Add(Problem::NotShipped, f.source, r.error);
        return;
    }
    bool folderWide = r.problem == SetProblem::NoJournal || r.problem == SetProblem::NoName;
    String path = r.problem == SetProblem::CopyFailed ? f.source + L" -> " + f.destination
                  : folderWide                        ? folder
                                                      : f.destination;
    failures.Add(r.error == ERROR_BAD_PATHNAME ? Problem::FolderMoved : ProblemOf(r.problem), path, r.error);
}

// Why a new folder did not take C:\Torvex's place; `made` is where it lies.
void AddPlacingFailure(const Placing& p, const String& made, Failures& failures) {
    if (p.held)
        failures.Add(Problem::FolderHeld, kTargetFolder, p.error);
    else if (p.taken)
        failures.Add(Problem::FolderTaken, String(kTargetFolder) + L" (die neuen Dateien: " + made + L")", p.error);
    else
        failures.Add(p.error == ERROR_BAD_PATHNAME ? Problem::FolderMoved : Problem::ReplaceFailed, kTargetFolder,
                     p.error);
}

}  // namespace

void InstallationRun::Aside(const winlib::Folder& root, const String& name) {
    if (!name.IsEmpty()) movedAside_ = root.PathOf(name);
}

// New folders that an exchange which did not end left beside C:\Torvex: one
// whose journal says it is whole takes C:\Torvex's place, any other goes.
// False when the run cannot go on (C:\Torvex is not to be touched).
bool InstallationRun::RecoverNewFolders(const winlib::Folder& root, Failures& failures) {
    String names[4];
    size_t count = 0;
    DWORD error = root.List([&](const String& name, DWORD attributes) {
        unsigned n;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && ParseNewFolderName(name, n) && count < 4) names[count++] = name;
    });
    if (error != ERROR_SUCCESS) {
        failures.Add(Problem::FolderNotCreated, kTargetFolder, error);
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        winlib::Folder made;
        String path = root.PathOf(names[i]);
        FolderFacts facts;
        if (made.Open(path, READ_CONTROL | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | DELETE) !=
                ERROR_SUCCESS ||
            !ReadFacts(made, facts) || Judge(facts) != FolderVerdict::Take)
            continue;  // not the installer's: never touched
        JournalFile journal;
        Journal j;
        JournalFound found;
        DWORD removeError;
        error = journal.Open(made, true, j, found, removeError, kExchangeJournal);
        if (error != ERROR_SUCCESS) {
            failures.Add(Problem::JournalNotRead, path + L"\\" + kExchangeJournal.name, error);
            return false;
        }
        bool ours = found == JournalFound::Ours;
        TargetSeen target = TargetSeen::None;
        winlib::Folder at;
        FolderFacts t;
        if (at.Open(kTargetFolder, READ_CONTROL | FILE_LIST_DIRECTORY) == ERROR_SUCCESS) {
            bool folder = ReadFacts(at, t) && (Judge(t) == FolderVerdict::Take || Judge(t) == FolderVerdict::Replace);
            target = folder ? TargetSeen::Folder : TargetSeen::Other;
        }
        Leftovers left;
        switch (DecideNewFolder(ours && j.committed, target)) {
        case NewFolderAction::Remove:
            RemoveNewFolder(made, journal, ours, left);
            AddLeftovers(left, failures);
            if (ours) recovered_ = Recovered::Undone;
            break;
        case NewFolderAction::Place:
        case NewFolderAction::MoveAsideAndPlace: {
            at.Close();
            Aside(root, j.aside);  // moved by the run that did not end, if at all
            Placing p = PutInPlace(root, made, journal, nullptr);
            Aside(root, p.aside);
            if (p.error != ERROR_SUCCESS) {
                AddPlacingFailure(p, path, failures);
                files_ = FilesState::Unfinished;
                return false;
            }
            recovered_ = Recovered::Completed;
            break;
        }
        case NewFolderAction::Leave:  // a link or a file in C:\Torvex's place: never moved
            if (Judge(t) == FolderVerdict::NotFolder)
                failures.Add(Problem::FolderNotCreated, kTargetFolder, ERROR_ALREADY_EXISTS);
            else
                Refuse(at.Handle(), failures);
            files_ = FilesState::Unfinished;
            return false;
        }
    }
    return true;
}

// C:\Torvex could be changed by others: a new folder takes its place, made
// and filled from the distribution folder, and the old one is moved aside
// whole. Nothing of the old one is used: its handle is closed first.
void InstallationRun::ReplaceFolder(const winlib::Folder& root, winlib::Folder& old, const SetFile* set,
                                    const SetChecks& checks, size_t count, bool missing, Failures& failures,
                                    RunControl* control) {
    winlib::FileId judged = old.Id();
    old.Close();
    winlib::Folder made;
    JournalFile journal;
    DWORD error = MakeNewFolder(root, made, journal);
    if (error != ERROR_SUCCESS) {
        failures.Add(Problem::FolderNotCreated, kTargetFolder, error);
        return;
    }
    String path = made.Path();
    SetResult r = ReplaceSet(made, set, count, control);
    // A close request up to here: the new folder goes, as after a failure.
    stopped_ = r.problem == SetProblem::Stopped || (r.complete && control && control->Stopped());
    if (stopped_) {
        r.complete = false;
    } else if (r.complete) {
        error = journal.Append(CommitRecord());
        if (error != ERROR_SUCCESS) failures.Add(Problem::NotPrepared, path, error);
    } else {
        AddSetFailure(r, set, checks, path, failures);
    }
    AddLeftovers(r.leftovers, failures);
    Leftovers left;
    if (!r.complete || error != ERROR_SUCCESS || r.leftovers.Any()) {
        // C:\Torvex stays as it was; the new folder goes (or, held, goes with the next run).
        if (!r.leftovers.Any()) RemoveNewFolder(made, journal, true, left);
        AddLeftovers(left, failures);
        files_ = FilesState::Unchanged;
        return;
    }
    Placing p = PutInPlace(root, made, journal, &judged);
    Aside(root, p.aside);
    if (p.error != ERROR_SUCCESS) {
        if (p.aside.IsEmpty() && !p.taken) {
            // Nothing was moved: all as it was, the new folder goes.
            RemoveNewFolder(made, journal, true, left);
            AddLeftovers(left, failures);
            movedAside_ = String();
            files_ = FilesState::Unchanged;
        } else {
            files_ = FilesState::Unfinished;  // the next run puts the new folder in place
        }
        AddPlacingFailure(p, path, failures);
        return;
    }
    // In place: its exchange journal goes.
    winlib::Folder target;
    FolderFacts facts;
    String aside;
    if (OpenTarget(target) != ERROR_SUCCESS || !ReadFacts(target, facts) || Judge(facts) != FolderVerdict::Take) {
        failures.Add(Problem::FolderMoved, kTargetFolder, ERROR_BAD_PATHNAME);
        files_ = FilesState::Unfinished;
        return;
    }
    FinishExchange(target, aside, left);
    AddLeftovers(left, failures);
    files_ = FilesState::Complete;
    filesToDo_ = missing;
}

void InstallationRun::InstallFiles(const String& sourceFolder, Failures& failures, RunControl* control) {
    EnableBackupRights();
    // C:\, where the new folders are made and the old ones moved aside.
    winlib::Folder root;
    DWORD error = root.Open(kTargetParent, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY);
    if (error != ERROR_SUCCESS) {
        failures.Add(Problem::FolderNotCreated, kTargetFolder, error);
        return;
    }
    // First of all: an exchange of folders that did not end.
    if (!RecoverNewFolders(root, failures)) return;

    winlib::Folder folder;
    error = OpenTarget(folder);
    if (error != ERROR_SUCCESS) {
        failures.Add(Problem::FolderNotCreated, kTargetFolder, error);
        return;
    }
    FolderFacts facts;
    if (!ReadFacts(folder, facts)) {
        failures.Add(Problem::FolderNotChecked, kTargetFolder, GetLastError());
        return;
    }
    SetFile set[kSetCount];
    SetChecks checks;
    bool missing = false;
    switch (Judge(facts)) {
    case FolderVerdict::Take:
        break;
    case FolderVerdict::Replace: {
        size_t count = filesToDo_ ? BuildSet(sourceFolder, set, checks, failures, missing) : 0;
        if (count == 0) {  // nothing to install: it stays as it is
            files_ = FilesState::Unchanged;
            return;
        }
        ReplaceFolder(root, folder, set, checks, count, missing, failures, control);
        return;
    }
    case FolderVerdict::NotFolder:  // a file of that name
        failures.Add(Problem::FolderNotCreated, kTargetFolder, ERROR_ALREADY_EXISTS);
        return;
    case FolderVerdict::Link:
    case FolderVerdict::Elsewhere:
        Refuse(folder.Handle(), failures);
        return;
    }

    // Then: an earlier run that did not end, in the folder itself.
    Leftovers finished;
    String aside;
    if (FinishExchange(folder, aside, finished)) {
        Aside(root, aside);
        recovered_ = Recovered::Completed;
    }
    AddLeftovers(finished, failures);
    RecoveryResult recovery = RecoverSet(folder, true);
    if (recovery.found)
        recovered_ = recovery.forward ? Recovered::Completed : recovery.hadOld ? Recovered::Undone : Recovered::Removed;
    leftovers_ = recovery.leftovers.Any() || finished.Any();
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
    size_t count = BuildSet(sourceFolder, set, checks, failures, missing);
    if (count == 0) {  // nothing to install: the files are unchanged
        files_ = FilesState::Unchanged;
        return;
    }

    // The settings the user changed since they were installed, kept first.
    KeptCopies kept;
    String notKept;
    error = KeepChangedSettings(folder, set, count, kept, notKept);
    if (error != ERROR_SUCCESS) {
        failures.Add(error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? Problem::InUse
                                                                                          : Problem::NotPrepared,
                     notKept, error);
        files_ = FilesState::Unchanged;
        return;
    }
    SetResult r = ReplaceSet(folder, set, count, control);
    stopped_ = r.problem == SetProblem::Stopped;
    if (r.complete) {
        for (size_t i = 0; i < kept.count && keptCount_ < kMaxSetFiles; ++i)
            kept_[keptCount_++] = folder.PathOf(kept.names[i]);
    } else {
        DropKept(folder, kept);  // the user's copies are in place again
    }
    if (!r.complete && !stopped_) AddSetFailure(r, set, checks, kTargetFolder, failures);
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
    // Decided from the start folder once: a drive this program cannot see
    // (mapped only in the user's own session) holds none of the files.
    String root = DriveRoot(sourceFolder);
    if (OnMissingDrive(sourceFolder, root.IsEmpty() ? DRIVE_UNKNOWN : GetDriveTypeW(root.c_str()))) {
        failures.Add(Problem::DriveNotConnected, root, ERROR_PATH_NOT_FOUND);
        return;
    }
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
    // A release build starts the tool only once the set is whole: nothing
    // that cannot be undone happens before every file has passed its check.
    if (toolToDo_ && !stopped_ && !(ShippedRelease().IsRelease() && (filesToDo_ || leftovers_))) {
        size_t before = failures.Count() + failures.More();
        StartTool(sourceFolder, tool, failures);
        toolToDo_ = failures.Count() + failures.More() > before;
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

void StartTool(const String& sourceFolder, const String& program, Failures& failures) {
    SYSTEM_INFO system;
    GetNativeSystemInfo(&system);
    if (!RunsX64Tool(system.wProcessorArchitecture)) {
        failures.Add(Problem::Needs64Bit, program, ERROR_NOT_SUPPORTED);
        return;
    }
    // Held from its check until the tool has started.
    PackageHold package;
    const Release& release = ShippedRelease();
    if (release.IsRelease() && !package.Check(release, sourceFolder, failures)) return;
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
