// Start-up: the application object, the main window, the message loop.
#include <windows.h>

#include "Unit1.h"
#include "winlib/Application.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    Application.Initialize();
    Application.CreateForm(Form1);
    return Application.Run();
}
