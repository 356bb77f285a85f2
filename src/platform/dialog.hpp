#pragma once
// Message boxes shown with no owner window.
//
// Windows: MessageBoxW with MB_ICONWARNING and one OK button.
// POSIX: a message dialog of the desktop toolkit when a display is available; otherwise the caption
// and text go to standard error. The toolkit lives in the window
// layer, so it installs itself here as the dialog presenter (set_dialog_presenter); without one, or
// when the presenter cannot reach a display, standard error is used.
#include <string_view>

namespace rz::platform {

// Shows a warning with one OK button and returns when it is dismissed.
void show_warning(std::string_view caption, std::string_view text);

// A desktop dialog implementation: shows the warning and returns true, or returns false when it
// cannot show anything (no display) so that the text goes to standard error instead.
using DialogPresenter = bool (*)(std::string_view caption, std::string_view text);

// Installs the presenter used from now on (process-wide; nullptr removes it).
void set_dialog_presenter(DialogPresenter presenter);

}  // namespace rz::platform
