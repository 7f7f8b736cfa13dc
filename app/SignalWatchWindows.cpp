#include "app/SignalWatch.h"

// On Windows the toolkit itself turns log-off and shut-down into close requests.
void SignalWatch::Install(wxWindow*) {}
