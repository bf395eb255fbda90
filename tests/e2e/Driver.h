// Helpers for tests that drive Setup.exe as its own process: fresh
// distribution folders, starting the program the way Windows does, finding
// its windows, reading what a person would see, and waiting with deadlines.
//
// Texts are what the installer's are: UTF-16 (std::wstring, L"...", the W
// functions), so that no text depends on the system's ANSI code page. Bytes
// (std::string) are file contents only, and UTF-8 where something outside
// the program wants it (the stand-in tool's record, GoogleTest's names).
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace e2e {

// BinDir and UnderWine, files by full path, the Linux side and WaitFor:
// shared with the unit tests.
using namespace testfiles;

std::string Utf8(const std::wstring& s);

// Names a parameterised case after its `name` (GoogleTest's name generator).
struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const { return Utf8(info.param.name); }
};

// The four files the installer copies, in its order.
extern const wchar_t* const kFileNames[4];
extern const wchar_t* const kToolFolder;  // inside the distribution folder
extern const wchar_t* const kToolName;
extern const wchar_t* const kTarget;      // C:\Torvex

std::wstring Target(const wchar_t* name);             // C:\Torvex\<name>
std::wstring Source(const std::wstring& dist, const wchar_t* name);  // <dist>\<name>
std::wstring ToolPath(const std::wstring& dist);      // the driver tool in the driver package
// The stand-in tool notes each start with its current directory (UTF-8,
// CR LF after each) in ran.txt beside itself.
std::wstring ToolRecord(const std::wstring& dist);

// ---- Files -----------------------------------------------------------------------

// Empties C:\Torvex (removes it) so each case starts clean. A link in its
// place is removed, never what it leads to.
void ClearTarget();

// ---- Distribution folders ---------------------------------------------------------

struct DistOptions {
    bool files = true;         // the four source files
    bool driverPackage = true; // the stand-in tool in the driver package
};
// What a source file holds; by default "content of <file> in <folder name>".
using FileContent = std::string (*)(const wchar_t* file);

// A new distribution folder `e2e-dist\name` (`name` may hold backslashes and
// be of any length) with Setup.exe and, as asked, the four files and the
// driver package. Any earlier folder of that name is removed first.
std::wstring MakeDist(const std::wstring& name, DistOptions options = {}, FileContent content = nullptr);
// Puts the driver package with the stand-in tool into `dist`.
bool PutDriverPackage(const std::wstring& dist);
// A name for MakeDist that makes the folder's path `length` characters long,
// in nested folders of at most 60 letters `letter`.
std::wstring LongDistName(size_t length, wchar_t letter);

// ---- Processes --------------------------------------------------------------------

// A program under test. It runs in a job of its own, and so does every
// process it starts (the driver tool through the shell): the job tells when
// all of them have ended. (Not how many the program started: Wine now and
// then starts a helper process of its own from it, which joins the job.)
struct Process {
    PROCESS_INFORMATION pi{};
    HANDLE job = nullptr;
    DWORD Id() const { return pi.dwProcessId; }
    ~Process();
};

// Starts `exe` with `cwd` as current directory and `show` as the show state
// in STARTUPINFO (as Explorer or a shortcut would).
bool Start(Process& p, const std::wstring& exe, const std::wstring& cwd, int show = SW_SHOWNORMAL);
// Waits for the process to end; kills it after `ms` and returns -1.
int WaitExit(Process& p, DWORD ms = 20000);
// Waits until the program and every process it started have ended, so that
// all they did is done (the tool's record written, for one); kills them all
// after `ms` and returns false.
bool WaitAllEnded(Process& p, DWORD ms = 20000);

// ---- Windows ----------------------------------------------------------------------

// Top-level windows of a process with that window class (any class when
// null); the first visible one (or any, with `visibleOnly` false), polled
// until one appears or `ms` passes.
std::vector<HWND> TopLevelWindows(DWORD pid, const wchar_t* cls = nullptr);
HWND WaitForWindow(DWORD pid, const wchar_t* cls, DWORD ms = 20000, bool visibleOnly = true);

std::wstring ClassOf(HWND h);
std::wstring TextOf(HWND h);  // WM_GETTEXT
// Children of a window in z-order (which is also the Tab order).
std::vector<HWND> Children(HWND parent, const wchar_t* cls = nullptr);
RECT ClientRectIn(HWND child, HWND parent);  // child's rectangle in parent's client coordinates
SIZE ClientSize(HWND h);
RECT WindowRect(HWND h);
RECT WorkArea();
// Focused window of the thread that owns `h`.
HWND FocusOf(HWND h);
// Sends a message as automation tools and other programs do, and waits for
// it to be handled, at most `ms`; false when it was not.
bool Send(HWND h, UINT msg, WPARAM wp = 0, DWORD ms = 20000);

// The main window of Setup.exe ("TForm1") and its controls by name.
struct MainWindow {
    HWND form{}, label1{}, label2{}, label3{}, edit1{}, edit2{}, edit3{}, button1{};
    bool Find(DWORD pid, DWORD ms = 20000);
};

// The installer's message window ("TMessageForm"). The announcement has one
// button, "OK"; a report two, "Wiederholen" (the default, `ok`) and
// "Abbrechen" (`cancel`). A long text stands in a read-only field, a short
// one in a label; a report has an error icon.
struct Message {
    HWND wnd{}, text{}, ok{}, cancel{};
    int buttons = 0;
    bool errorIcon = false;
    std::wstring Text() const;  // without CR
};
// Reads the parts of the message window `h`; false when it lacks its text
// or its button, or has more than two buttons.
bool ReadMessage(HWND h, Message& m);
// A visible message window of the process that is not among `seen`, or null.
HWND NewMessageWindow(DWORD pid, const std::vector<HWND>& seen = {});

// ---- A whole run ------------------------------------------------------------------

// What a person sees of one run: the main window's fields, the announcement,
// the failure reports, and how the process ended.
struct Outcome {
    std::wstring edit1, edit2, edit3;
    std::wstring caption;       // the announcement's
    std::wstring announcement;  // its text
    std::vector<std::wstring> reports;
    std::vector<RECT> reportRects;
    int exitCode = -2;  // -1: hung and killed; -2: never got so far
};
std::wstring Describe(const Outcome& r);

// Presses "Installation starten", dismisses the announcement with OK,
// answers each failure report with "Abbrechen", and waits until the
// installer and all it started have ended. Every wait has a deadline (`ms`);
// a process that hangs is killed and shows as exit code -1.
Outcome Drive(Process& p, DWORD ms = 60000);
// Starts Setup.exe in `dist` with `dist` as its current directory and drives it.
Outcome RunFrom(const std::wstring& dist);

// ---- Input ------------------------------------------------------------------------

// Presses a key in the window that has the focus (real key events through
// SendInput; `mods` are VK_SHIFT, VK_CONTROL or VK_MENU held meanwhile).
void PressKey(WORD vk, std::vector<WORD> mods = {});
// Brings the process's window to the foreground so key presses reach it.
void Activate(HWND h);
// Left clicks as a person makes them: the pointer moves there, and each event
// carries the position. At `pt`; in the middle of `h`; in the close box of the
// window `h` (false if it has none).
void ClickAt(POINT pt);
void Click(HWND h);
bool ClickCloseBox(HWND h);

// ---- Pixels and fonts ---------------------------------------------------------------

// A 32-bit top-down bitmap selected into a memory DC; `px` are its pixels.
struct Canvas {
    HDC dc;
    HBITMAP bmp;
    HGDIOBJ old;
    DWORD* px = nullptr;
    Canvas(int w, int h);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
};

// Screen density. The test program is DPI-aware, so it sees the same pixels
// as Setup.exe. Px scales a length laid out at 96 dpi as the program does
// (to the nearest pixel).
int ScreenDpi();
int Px(int at96);

// Fonts. Another process's font handle (WM_GETFONT) cannot be read here, so
// a control's font is recognised by what it draws: the advances of an edit
// field's characters (EM_POSFROMCHAR) or the box of dark pixels its text
// leaves on the screen, each compared with the same text in a candidate font.
LOGFONTW MakeLogFont(const wchar_t* face, int height, bool bold);  // height: character height in pixels
struct RealisedFont {
    std::wstring face;
    int charHeight;  // cell height less internal leading
    int weight;
    bool scalable;   // TrueType or vector, not a bitmap
};
RealisedFont Realise(const LOGFONTW& lf);
// Size of a one-line text in that font (as DrawText measures it).
SIZE TextSize(const LOGFONTW& lf, const std::wstring& text);
// Size of `text` in the system's message font, word-wrapped at half the
// screen's width (as the installer's message window sets it).
SIZE MessageTextSize(const std::wstring& text);
// Size of the dark pixels of that text drawn black on the button face colour.
SIZE TextInk(const LOGFONTW& lf, const std::wstring& text);
// Size of the dark pixels (luminance below `darkerThan`) the screen shows
// inside a window, `inset` pixels in from its edges; {0, 0} when there are
// none. Reads the screen only: it works while the window's thread is busy.
SIZE ScreenInk(HWND h, int inset = 0, int darkerThan = 128);
// The colours the screen shows inside a window's client area, each with its
// number of pixels. Reads the screen only.
std::map<COLORREF, int> ScreenColours(HWND h);
COLORREF MostCommon(const std::map<COLORREF, int>& colours);

// Horizontal position of character `i` of an edit field (EM_POSFROMCHAR).
int EditCharX(HWND edit, int i);
// Installed font families (TrueType and vector ones only when asked).
std::vector<std::wstring> FontFaces(bool scalableOnly);

// The system's own text for an error code, as the installer shows it.
std::wstring SystemText(DWORD code);

}  // namespace e2e
