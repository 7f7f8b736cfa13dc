#include "tray/TrayHost.h"

// Windows always has a notification area; when Explorer restarts, the toolkit puts the icon
// back on its own.
struct TrayHost::Impl
{
};

TrayHost::TrayHost(std::function<void()>) {}

TrayHost::~TrayHost() = default;
