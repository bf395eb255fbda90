// Helpers for tests that drive Setup.exe as its own process: fresh
// distribution folders, starting the program the way Windows does, finding
// its windows, reading what a person would see, and waiting with deadlines.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

// Folder of the test program; Setup.exe and the stand-in tool lie beside it.
std::string BinDir();
// True under Wine (its ntdll exports wine_get_version).
bool UnderWine();

// The four files the installer copies, in its order.
extern const char* const kFileNames[4];
extern const char* const kToolFolder;  // inside the distribution folder
extern const char* const kToolName;
extern const char* const kTarget;      // C:\Torvex

struct DistOptions {
    bool files = true;         // the four source files
    bool driverPackage = true; // the stand-in tool in the driver package
};

// A new, empty distribution folder `root\name` with Setup.exe and, as asked,
// the four files (each with its own content) and the driver package.
// Any earlier folder of that name is removed first.
std::string MakeDist(const std::string& name, DistOptions options = {});
std::string ReadFile(const std::string& path);  // "" when missing
void WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
void RemoveTree(const std::string& path);  // files made read-only included
// Files (not folders) in a folder, sorted.
std::vector<std::string> ListFiles(const std::string& dir);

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
bool Start(Process& p, const std::string& exe, const std::string& cwd, int show = SW_SHOWNORMAL);
bool StartW(Process& p, const std::wstring& exe, const std::wstring& cwd, int show = SW_SHOWNORMAL);
// Waits for the process to end; kills it after `ms` and returns -1.
int WaitExit(Process& p, DWORD ms = 20000);
// Waits until the program and every process it started have ended, so that
// all they did is done (the tool's record written, for one); kills them all
// after `ms` and returns false.
bool WaitAllEnded(Process& p, DWORD ms = 20000);

// Visible top-level windows of a process with that window class (any class
// when null), polled until one appears or `ms` passes.
HWND WaitForWindow(DWORD pid, const char* cls, DWORD ms = 20000, bool visibleOnly = true);
std::vector<HWND> TopLevelWindows(DWORD pid, const char* cls = nullptr);
// Polls `cond` every 20 ms until it holds or `ms` passes. The default bound
// leaves room for an emulated, loaded machine.
template <class F>
bool WaitFor(F cond, DWORD ms = 20000) {
    DWORD start = GetTickCount();
    while (!cond()) {
        if (GetTickCount() - start > ms) return false;
        Sleep(20);
    }
    return true;
}

std::string ClassOf(HWND h);
std::string TextOf(HWND h);
// Children of a window in z-order (which is also the Tab order).
std::vector<HWND> Children(HWND parent, const char* cls = nullptr);
RECT ClientRectIn(HWND child, HWND parent);  // child's rectangle in parent's client coordinates
SIZE ClientSize(HWND h);
RECT WindowRect(HWND h);
// Focused window of the thread that owns `h`.
HWND FocusOf(HWND h);

// The main window of Setup.exe ("TForm1") and its controls by name.
struct MainWindow {
    HWND form{}, label1{}, label2{}, label3{}, edit1{}, edit2{}, edit3{}, button1{};
    bool Find(DWORD pid, DWORD ms = 20000);
};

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

// Empties C:\Torvex (removes it) so each case starts clean.
void ClearTarget();

// Screen density. The test program is DPI-aware, so it sees the same pixels
// as Setup.exe. Px scales a length laid out at 96 dpi as the program does
// (to the nearest pixel).
int ScreenDpi();
int Px(int at96);

// Fonts. Another process's font handle (WM_GETFONT) cannot be read here, so
// a control's font is recognised by what it draws: the advances of an edit
// field's characters (EM_POSFROMCHAR) or the box of dark pixels its text
// leaves on the screen, each compared with the same text in a candidate font.
LOGFONTA MakeLogFont(const char* face, int height, bool bold);  // height: character height in pixels
struct RealisedFont {
    std::string face;
    int charHeight;  // cell height less internal leading
    int weight;
    bool scalable;   // TrueType or vector, not a bitmap
};
RealisedFont Realise(const LOGFONTA& lf);
// Size of a one-line text in that font (as DrawText measures it).
SIZE TextSize(const LOGFONTA& lf, const char* text);
// Size of the dark pixels of that text drawn black on the button face colour.
SIZE TextInk(const LOGFONTA& lf, const char* text);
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
std::vector<std::string> FontFaces(bool scalableOnly);

// Wide variants, for folders and files whose names the ANSI code page
// cannot spell, and for paths beyond MAX_PATH characters (the file helpers
// go through the "\\?\" form, so `path` must be a full path).
std::wstring ToWide(const std::string& ansi);
std::string Utf8(const std::wstring& s);
std::wstring TextOfW(HWND h);  // WM_GETTEXT as Unicode
std::string ReadFileW(const std::wstring& path);  // "" when missing
bool WriteFileW(const std::wstring& path, const std::string& content);
void RemoveTreeW(const std::wstring& path);
void MakeDirsW(const std::wstring& path);
// MakeDist for a folder `e2e-dist\name` of any name and length (`name` may
// hold backslashes); the four files, when asked for, hold `content(file)`.
std::wstring MakeDistW(const std::wstring& name, std::string (*content)(const char* file),
                       DistOptions options = {});
}  // namespace e2e
