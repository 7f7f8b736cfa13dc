#include "ui/ModalDialogs.h"

#include <gtk/gtk.h>
#include <wx/dialog.h>

void ModalDialogs::EndNative(wxDialog* dialog)
{
    GtkWidget* widget = dialog->GetHandle();
    if (widget && GTK_IS_DIALOG(widget)) {
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
    }
}
