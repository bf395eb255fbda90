// The plain modal message window: a text, an optional icon and its buttons
// ("OK", or "Wiederholen" and "Abbrechen"), with the application title as
// caption.
#pragma once
#include "String.h"

namespace winlib {

enum class MessageIcon { None, Error };
enum class MessageButtons { Ok, RetryCancel, CloseCancel };  // "Schließen" answers Retry
// How the window was left. Quit: the message loop ended (WM_QUIT), which is
// passed on to the loop outside. Failed: the window could not be created
// (GetLastError may tell why); nothing was shown and nothing waited for.
enum class MessageResult { Ok, Retry, Cancel, Quit, Failed };

// Shows `text` word-wrapped at half the screen's width in the system's
// message font, centred on the work area; the active window of the
// application is disabled until it is dismissed. The first button is the
// default one (Enter); Esc and the close box mean "Abbrechen", or "OK" when
// that is the only button. It ends as soon as anything asks it to, by a
// posted or a sent message, from any thread or process.
MessageResult ShowMessage(const String& text, MessageIcon icon = MessageIcon::None,
                          MessageButtons buttons = MessageButtons::Ok);

// Ends the innermost open message window as if `result` had been chosen
// (from a handler its loop dispatches to); nothing when none is open.
void EndMessage(MessageResult result);

}  // namespace winlib
