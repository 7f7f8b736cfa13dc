/*
 * Holds the single definition behind the header's extern version string.
 */
#include "app/AppVersion.h"

const wxString APP_VERSION = wxT("1.0");
