/*
 * Turns the outcomes of an installation into the German texts shown to the user. The Add functions
 * translate results of the set replacement, the recovery and the placing of the folder into
 * entries of a Failures list, each with a problem, a path and a system error. FailureReport then
 * walks that list, takes the wording for each problem from AdviceFor and closes with the state the
 * files are in. Wording and path belong together: several texts speak of a "named" folder or
 * temporary name, which the Add function must have put into the path. MovedAsideNotice stands
 * apart and needs no list.
 */
#include "Report.h"

#include "Paths.h"
#include "winlib/Folder.h"

namespace setup {

namespace {

// What happened, and what the user can do about it.
// (UTF-8 in the program, half the size of UTF-16 for German text; made
// UTF-16 as the report is put together.)
struct Advice {
    // Has no final full stop, even after several sentences: FailureReport sets a colon behind it
    // and the path on the next line.
    const char* happened;
    // Complete sentences with their own full stop; the system's message follows on a new line.
    const char* todo;
};

// A whole new folder waits beside C:\Torvex for its rename.
const char* const kPlaceLater =
    u8"Warten Sie, bis das Programm (etwa ein Virenprüfprogramm) die Dateien freigibt, und wählen Sie „Wiederholen“: "
    u8"dann tritt es an die Stelle von C:\\Torvex (sonst beim nächsten Start der Installation).";

// A file of the distribution is not the one shipped: only a fresh copy helps.
const char* const kCopyAgain =
    u8"Kopieren Sie die Installationsdateien noch einmal vollständig vom Originaldatenträger oder aus dem Download "
    u8"in dieses Verzeichnis und wählen Sie dann „Wiederholen“.";

// Picks the wording by problem alone. The texts state what was or was not changed, so a problem
// may be reported just where its claim holds; whoever adds a failure has to choose by that and not
// by the error code alone.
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
    // Claims that nothing was changed, so it fits as long as the old folder still has its name.
    // AddPlacingFailure uses it when no aside name was given.
    case Problem::FolderHeld:
        return {u8"C:\\Torvex konnte auch von anderen Benutzern verändert werden und soll deshalb durch ein neues, "
                u8"geschütztes Verzeichnis ersetzt werden; das bisherige ließ sich aber nicht beiseitelegen, weil ein "
                u8"Programm es oder eine Datei darin geöffnet hält. Es wurde nichts verändert",
                u8"Schließen Sie Programme und Fenster, die C:\\Torvex oder Dateien darin geöffnet haben (zum Beispiel "
                u8"Torvex oder ein Explorer-Fenster), und wählen Sie dann „Wiederholen“."};
    // The "named new folder" is the one AddPlacingFailure appends to the path; without that
    // addition the user could not find the new files.
    case Problem::FolderTaken:
        return {u8"Während die Installation das bisherige C:\\Torvex beiseitelegte, hat jemand anderes dort ein neues "
                u8"Verzeichnis angelegt. Die neuen Dateien liegen vollständig im genannten neuen Verzeichnis bereit, "
                u8"aber noch nicht unter C:\\Torvex",
                u8"Lassen Sie einen Administrator prüfen, wer C:\\Torvex angelegt hat, und wählen Sie dann "
                u8"„Wiederholen“: dann wird es ebenfalls beiseitegelegt und die Installation abgeschlossen."};
    // Advises cancelling, since drive letters mapped in the user's own session stay invisible to
    // the elevated one and a retry from the same folder would meet the same missing drive.
    case Problem::DriveNotConnected:
        return {u8"Das Laufwerk des aktuellen Verzeichnisses ist für Programme, die als Administrator laufen, nicht "
                u8"verbunden (ein Netzlaufwerk, das nur für Ihre eigenen Programme verbunden ist); es wurde nichts "
                u8"installiert",
                u8"Kopieren Sie das Installationsverzeichnis auf diesen Computer oder starten Sie Setup.exe über "
                u8"seinen Netzwerkpfad (\\\\Server\\Freigabe\\...): wählen Sie „Abbrechen“ und starten Sie die "
                u8"Installation von dort neu."};
    // Reached through ERROR_BAD_PATHNAME, whichever step met it; see AddSetFailure and
    // AddPlacingFailure.
    case Problem::FolderMoved:
        return {u8"C:\\Torvex wurde während der Installation verschoben oder durch einen Verweis ersetzt; an "
                u8"anderem Ort wurde nichts verändert",
                u8"Lassen Sie einen Administrator prüfen, was mit C:\\Torvex geschehen ist, und wählen Sie dann "
                u8"„Wiederholen“."};
    // Four hex digits give 65536 names. The path shown with it is the folder, as no single file is
    // at fault.
    case Problem::NoTemporaryName:
        return {u8"In C:\\Torvex ist kein vorläufiger Dateiname (tvx0000.tmp bis tvxFFFF.tmp) mehr frei; es wurde "
                u8"nichts verändert",
                u8"Lassen Sie einen Administrator die Dateien tvx….tmp in C:\\Torvex entfernen und wählen Sie dann "
                u8"„Wiederholen“."};
    // Concerns one file while the others may still be installed; FailureReport then speaks of the
    // remaining files. ShippedMissing below is the stricter case, where no file was installed at
    // all.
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
    // The temporary name it mentions comes from AddLeftovers, which adds it to the path in
    // brackets.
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
    // Counted by FailureReport with NotDeleted among the files that are left over but do not
    // belong to the installation.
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
        return {u8"Das Programm benutzt Dateien in C:\\Torvex und wurde nicht beendet; es wurde nichts verändert",
                u8"Beenden Sie es selbst und wählen Sie dann „Wiederholen“."};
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
    // Names a file that is too many rather than one that is damaged, so copying over the same
    // folder would not remove it: the advice is to delete it or to use a new folder.
    case Problem::PackageExtra:
        return {u8"Neben der Treiberinstallation liegt eine Datei, die nicht zum Treiberpaket gehört; die "
                u8"Treiberinstallation wurde nicht gestartet, weil sie diese Datei mit Administratorrechten laden könnte",
                u8"Löschen Sie die Datei, oder kopieren Sie die Installationsdateien noch einmal vom Originaldatenträger "
                u8"oder aus dem Download in ein neues Verzeichnis und starten Sie Setup.exe von dort; dann wählen Sie "
                u8"„Wiederholen“."};
    // The processor architecture does not change between two attempts, so this text says outright
    // that retrying does not help.
    case Problem::Needs64Bit:
        return {u8"Die Treiberinstallation braucht ein 64-Bit-Windows; auf diesem 32-Bit-Windows kann sie nicht "
                u8"laufen und wurde nicht gestartet",
                u8"Installieren Sie den Treiber auf einem Computer mit 64-Bit-Windows; ein neuer Versuch auf diesem "
                u8"Computer hilft nicht."};
    // The old folder has already gone aside, so for now nothing lies at C:\Torvex. NewFolderHeld
    // below has the same advice, but there the old folder is still in its place.
    case Problem::FolderNotPlaced:
        return {u8"Das bisherige C:\\Torvex wurde beiseitegelegt, das neue, geschützte Verzeichnis mit allen neuen "
                u8"Dateien ließ sich aber noch nicht an seine Stelle bringen. Bis dahin gibt es kein C:\\Torvex",
                kPlaceLater};
    case Problem::NewFolderHeld:
        return {u8"Das neue, geschützte Verzeichnis mit allen neuen Dateien ließ sich nicht an die Stelle von C:\\Torvex "
                u8"bringen, weil ein Programm eine Datei darin geöffnet hält. C:\\Torvex ist unverändert",
                kPlaceLater};
    }
    // Reached for a value that no case names; the report then still shows the path and the
    // system's message.
    return {u8"", u8""};
}

}  // namespace

// Builds the text in a fixed order: heading, one block for each failure, the number of those that
// found no room, what became of an earlier run, the state of the files, and the two choices. The
// sentences on the earlier run and on the files are worded to follow each other, so a change to
// one needs a look at the other.
String FailureReport(const Failures& failures, FilesState files, Recovered recovered) {
    String text;
    text.AppendUtf8(u8"Die Installation ist nicht vollständig gelungen.");
    // Gathered over the listed failures and used after the loop, where they alter the closing
    // sentences.
    bool missing = false, extra = false;
    for (size_t i = 0; i < failures.Count(); ++i) {
        const Failure& f = failures[i];
        Advice advice = AdviceFor(f.problem);
        if (f.problem == Problem::SourceMissing) missing = true;
        if (f.problem == Problem::NotDeleted || f.problem == Problem::NotOurs) extra = true;
        // One block reads: what happened and a colon, the path, the advice, then the system's
        // message, each on its own line, with an empty line before the block.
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
        // wsprintfW is not told the size of the buffer. The text needs 67 characters with a
        // ten-digit number, 68 with the closing null, so 96 are enough; a longer wording has to be
        // counted again.
        wchar_t more[96];
        wsprintfW(more, L"\n\n… und %u weitere Meldungen, die hier keinen Platz fanden.",
                  static_cast<unsigned>(failures.More()));
        text += more;
    }
    text.AppendUtf8(u8"\n\n");
    // These sentences end in a space because the one on the files follows in the same paragraph.
    // Undone and Removed share the wording here and part ways under Unchanged below.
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
        // With a source file missing, "the files are complete" would be untrue, so the sentence is
        // limited to the remaining ones.
        text.AppendUtf8(missing ? u8"Die übrigen Dateien sind vollständig installiert."
                                : u8"Die Dateien sind vollständig installiert.");
        break;
    case FilesState::Unchanged:
        // Unchanged by this run does not mean as before its start: a recovery may have altered the
        // folder first. After Undone it holds the earlier files again, after Removed none of that
        // run's, after Completed all of them. "Ihr" and "ihre" in these sentences refer to the
        // earlier installation named just before.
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
        // Points back to the blocks above, where the files concerned are listed.
        text.AppendUtf8(u8"Die Dateien in C:\\Torvex sind noch nicht wieder vollständig (siehe oben).");
        break;
    }
    // Left out for Unfinished, where saying that just the foreign files remain would contradict
    // the sentence before it. The text starts with a space, as it continues the same paragraph.
    if (extra && files != FilesState::Unfinished)
        text.AppendUtf8(u8" Übrig sind nur die oben genannten Dateien, die nicht zur Installation gehören.");
    text.AppendUtf8(u8"\n\n„Wiederholen“ versucht die fehlgeschlagenen Schritte noch einmal; „Abbrechen“ beendet die "
                    u8"Installation.");
    return text;
}

// Tells the user where the old folder went and why its contents call for care. `aside` stands
// alone on its line after "unter:", so it should be the full path and not the bare folder name.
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

// Maps the problems of a set replacement to those of the report. The switch has no default, so a
// compiler that warns about unhandled enumerators can point out a new one; until it has a case, it
// is reported as ReplaceFailed.
Problem ProblemOf(SetProblem p) {
    switch (p) {
    case SetProblem::WriteProtected: return Problem::WriteProtected;
    case SetProblem::FolderInTheWay: return Problem::FolderInTheWay;
    case SetProblem::InUse: return Problem::InUse;
    case SetProblem::CopyFailed: return Problem::CopyFailed;
    case SetProblem::NotShipped: return Problem::NotShipped;
    // Without a journal the replacement could not be undone after a crash, so this counts as a
    // failed preparation and not as a fault of one file.
    case SetProblem::NoJournal: return Problem::NotPrepared;
    case SetProblem::NoName: return Problem::NoTemporaryName;
    case SetProblem::ReplaceFailed:
    case SetProblem::None:     // never reported
    case SetProblem::Stopped:  // never reported
        break;
    }
    return Problem::ReplaceFailed;
}

// Adds one failure for each item the recovery or undoing left behind, with that item's own error;
// a count of 0 adds nothing.
void AddLeftovers(const Leftovers& left, Failures& failures) {
    for (size_t i = 0; i < left.count; ++i) {
        const Leftover& l = left.items[i];
        switch (l.kind) {
        case LeftoverKind::OldCopyNotPutBack:
            // Two names matter here, the file's own and the one its old copy now lies under, but a
            // failure carries one path. Both are joined into it, as the text of NotPutBack refers
            // to the second.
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

// The failure of a set replacement that did not complete: a file that is
// not the one shipped is named as such.
void AddSetFailure(const SetResult& r, const SetFile* set, const String& folder, Failures& failures) {
    // Taken before the problem is looked at, so r.file must be a valid index into `set` even when
    // the failure concerns the whole folder.
    const SetFile& f = set[r.file];
    // Named by its source, as the damaged file lies in the distribution and not at the
    // destination. It returns early so that the choice of path below does not apply.
    if (r.problem == SetProblem::NotShipped) {
        failures.Add(Problem::NotShipped, f.source, r.error);
        return;
    }
    // These two arise from the folder and not from the file being worked on, so naming that file
    // would mislead.
    bool folderWide = r.problem == SetProblem::NoJournal || r.problem == SetProblem::NoName;
    // A copy can fail on either side, so both paths are shown, for example "D:\Setup\Torvex.exe ->
    // C:\Torvex\Torvex.exe".
    String path = r.problem == SetProblem::CopyFailed ? f.source + L" -> " + f.destination
                  : folderWide                        ? folder
                                                      : f.destination;
    // ERROR_BAD_PATHNAME outranks the step that failed: it stands for a folder that was moved or
    // replaced by a link, and advice about a locked or protected file would not help then.
    failures.Add(r.error == ERROR_BAD_PATHNAME ? Problem::FolderMoved : ProblemOf(r.problem), path, r.error);
}

// Why a new folder did not take C:\Torvex's place; `made` is where it lies.
void AddPlacingFailure(const Placing& p, const String& aside, Failures& failures) {
    // What lies where, when C:\Torvex is not the new folder.
    String where = String(L" (die neuen Dateien: ") + p.made;
    // An empty `aside` means that the old folder was not moved. Otherwise the addition reads "
    // (die neuen Dateien: A; das bisherige Verzeichnis: B)", with A and B standing for the two
    // paths.
    if (!aside.IsEmpty()) where += String(L"; das bisherige Verzeichnis: ") + aside;
    where += L")";
    // The order of the tests matters. `taken` comes before `aside`, because FolderNotPlaced says
    // that there is no C:\Torvex, which is untrue once someone else has made one. `held` and
    // `newHeld` come after it, because their texts say that nothing was changed, which holds just
    // while the old folder has not been moved.
    if (p.error == ERROR_BAD_PATHNAME)
        failures.Add(Problem::FolderMoved, kTargetFolder, p.error);
    else if (p.taken)
        failures.Add(Problem::FolderTaken, String(kTargetFolder) + where, p.error);
    else if (!aside.IsEmpty())
        failures.Add(Problem::FolderNotPlaced, String(kTargetFolder) + where, p.error);
    else if (p.held)
        failures.Add(Problem::FolderHeld, kTargetFolder, p.error);
    else if (p.newHeld)
        failures.Add(Problem::NewFolderHeld, String(kTargetFolder) + where, p.error);
    else
        failures.Add(Problem::NotPrepared, kTargetFolder, p.error);  // nothing was changed
}

// The refusal of a folder that is a link or leads elsewhere, naming where.
void AddRefusal(HANDLE folder, Failures& failures) {
    // The handle is only asked for its path and not closed here; it stays with the caller.
    String leads = winlib::FinalPath(folder);
    String path = kTargetFolder;
    // Drops the four characters of the "\\?\" prefix, so "\\?\D:\Data" is shown as "D:\Data". With
    // no path found, the bare folder name is reported and nothing is cut.
    if (!leads.IsEmpty())  // "\\?\C:\..."
        path += String(L" (führt nach ") + String(leads.c_str() + 4, leads.Length() - 4) + L")";
    // The error is set here and not taken from a failed call: the folder could be opened, but it
    // is not one the installation accepts.
    failures.Add(Problem::FolderRefused, path, ERROR_BAD_PATHNAME);
}

}  // namespace setup
