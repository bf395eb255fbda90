/*
 * Turns each kept failure's code into text at once.
 */
#include "Failures.h"

#include "winlib/System.h"

namespace setup {

// With 40 kept, the 41st only raises more_.
void Failures::Add(Problem problem, const String& path, DWORD code) {
    if (count_ < kMax)
        items_[count_++] = {problem, path, winlib::SystemErrorText(code)};
    else
        ++more_;
}

}  // namespace setup
