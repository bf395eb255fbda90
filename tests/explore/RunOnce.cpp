// One installation run in this process, on C:\Torvex of the prefix, under the
// installers' real lock: what the recording of a workload traces.
//   explore_tests --run SOURCE_FOLDER\   (the folder with its trailing backslash)
// Exit code 0 when the run had no failure (the driver tool aside), else 1.
#include <windows.h>

#include <cstdio>

#include "Install.h"
#include "Report.h"

int RunOnce(const wchar_t* sourceFolder) {
    setup::InstallationRun run;
    setup::Failures failures;
    // No tool: its start fails at once, without a window.
    run.Try(sourceFolder, L"C:\\TorvexExploreNoTool\\none.exe", failures);
    size_t other = 0;
    for (size_t i = 0; i < failures.Count(); ++i) {
        if (failures[i].problem == setup::Problem::ToolNotStarted) continue;
        ++other;
        // Problem, path and the system's text (Problem's order in Install.h).
        std::printf("  failure %d %ls: %ls\n", static_cast<int>(failures[i].problem), failures[i].path.c_str(),
                    failures[i].reason.c_str());
    }
    std::printf("files %d recovered %d failures %u\n", static_cast<int>(run.Files()), static_cast<int>(run.Recovery()),
                static_cast<unsigned>(other));
    return other == 0 ? 0 : 1;
}
