#include "ui/ModalDialogs.h"

#include <wx/dialog.h>

// Windows ends its own message boxes when the session ends.
void ModalDialogs::EndNative(wxDialog*) {}
