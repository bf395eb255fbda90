// The plain modal message window: a text, an optional icon and one "OK"
// button, with the application title as caption.
#pragma once
#include "String.h"

namespace winlib {

enum class MessageIcon { None, Error };

// Shows `text` word-wrapped at half the screen's width in the system's
// message font, centred on the screen; the active window of the application
// is disabled until it is dismissed by OK, Enter, Esc or the close box.
void ShowMessage(const String& text, MessageIcon icon = MessageIcon::None);

}  // namespace winlib
