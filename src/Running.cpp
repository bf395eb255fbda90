#include "Running.h"

#include <restartmanager.h>
#include <tlhelp32.h>

#include "Paths.h"
#include "winlib/System.h"

namespace setup {

namespace {

constexpr size_t kFiles = sizeof kInstallFiles / sizeof kInstallFiles[0];

using StartSession = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using RegisterResources = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
using GetList = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, LPDWORD);
using EndSession = DWORD(WINAPI*)(DWORD);

template <class F>
F Rm(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(winlib::SystemProc(L"rstrtmgr.dll", name)));
}

// What the Restart Manager reports for the files: at most `max`.
size_t Reported(const LPCWSTR* files, UINT count, ReportedProcess* out, size_t max) {
    auto start = Rm<StartSession>("RmStartSession");
    auto add = Rm<RegisterResources>("RmRegisterResources");
    auto list = Rm<GetList>("RmGetList");
    auto end = Rm<EndSession>("RmEndSession");
    if (!start || !add || !list || !end) return 0;
    DWORD session;
    WCHAR key[CCH_RM_SESSION_KEY + 1];
    if (start(&session, 0, key) != ERROR_SUCCESS) return 0;
    size_t n = 0;
    RM_PROCESS_INFO* info = new RM_PROCESS_INFO[max];
    UINT needed = 0, got = static_cast<UINT>(max);
    DWORD reasons = 0;
    if (add(session, count, const_cast<LPCWSTR*>(files), 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
        list(session, &needed, &got, info, &reasons) == ERROR_SUCCESS) {
        for (UINT i = 0; i < got && n < max; ++i)
            out[n++] = {info[i].Process.dwProcessId, info[i].strAppName, KindOf(info[i].ApplicationType)};
    }
    delete[] info;
    end(session);
    return n;
}

struct CloseRequest {
    DWORD pid;
};

BOOL CALLBACK PostClose(HWND h, LPARAM lp) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == reinterpret_cast<CloseRequest*>(lp)->pid && IsWindowVisible(h)) PostMessageW(h, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

size_t FindFileUsers(FileUser* out, size_t max) {
    String files[kFiles];
    LPCWSTR paths[kFiles];
    for (size_t i = 0; i < kFiles; ++i) paths[i] = (files[i] = kInstallFiles[i].destination).c_str();

    ReportedProcess* byImage = new ReportedProcess[kMaxFileUsers];
    ReportedProcess* reported = new ReportedProcess[kMaxFileUsers];
    size_t images = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W e;
        e.dwSize = sizeof e;
        for (BOOL more = Process32FirstW(snapshot, &e); more && images < kMaxFileUsers;
             more = Process32NextW(snapshot, &e)) {
            HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID);
            if (!p) continue;
            String image;
            DWORD n = 32768;
            if (QueryFullProcessImageNameW(p, 0, image.Buffer(n), &n)) {
                image.Resize(n);
                if (IsInstalledImage(image, files, kFiles))
                    byImage[images++] = {e.th32ProcessID, image, AppKind::MainWindow};
            }
            CloseHandle(p);
        }
        CloseHandle(snapshot);
    }
    size_t count = Reported(paths, kFiles, reported, kMaxFileUsers);
    size_t n = CollectUsers(byImage, images, reported, count, GetCurrentProcessId(), out, max);
    delete[] byImage;
    delete[] reported;
    return n;
}

size_t CloseUsers(const FileUser* users, size_t count, DWORD ms, const bool* stop, FileUser* left) {
    HANDLE handles[kMaxFileUsers] = {};
    for (size_t i = 0; i < count && i < kMaxFileUsers; ++i) {
        if (!users[i].closable) continue;
        handles[i] = OpenProcess(SYNCHRONIZE, FALSE, users[i].pid);
        CloseRequest request = {users[i].pid};
        if (handles[i]) EnumWindows(PostClose, reinterpret_cast<LPARAM>(&request));
    }
    DWORD start = GetTickCount();
    size_t n = 0;
    for (size_t i = 0; i < count && i < kMaxFileUsers; ++i) {
        bool ended = false;
        if (handles[i]) {
            DWORD spent = GetTickCount() - start;
            DWORD wait = stop && *stop ? 0 : spent < ms ? ms - spent : 0;
            ended = winlib::WaitHandlingMessages(handles[i], wait, stop) == WAIT_OBJECT_0 ||
                    WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0;
            CloseHandle(handles[i]);
        }
        if (!ended) left[n++] = users[i];
    }
    return n;
}

}  // namespace setup
