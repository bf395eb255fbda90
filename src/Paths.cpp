#include "Paths.h"

namespace setup {

String SourceFolderText(const String& currentDir) { return currentDir + String(&kSeparator, 1); }

String DriverFolderText(const String& sourceFolderText) {
    return sourceFolderText + kDriverToolFolder + String(&kSeparator, 1);
}

String DriverToolText(const String& driverFolderText) { return driverFolderText + kDriverToolName; }

}  // namespace setup
