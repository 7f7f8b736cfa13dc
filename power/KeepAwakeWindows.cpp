#include "power/KeepAwake.h"

#include <windows.h>

// The state lives with the calling thread inside Windows; nothing needs keeping here.
struct KeepAwake::Impl
{
};

KeepAwake::KeepAwake() = default;
KeepAwake::~KeepAwake() = default;

// One call that answers at once: nothing to wait for.
void KeepAwake::Take(WindowId, std::function<void(bool)> done)
{
    const bool granted = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
    if (done) {
        done(granted);
    }
}

void KeepAwake::Release()
{
    SetThreadExecutionState(ES_CONTINUOUS);
}

// Windows keeps the state with the thread and offers no way to read it back.
const char* KeepAwake::Holder() const
{
    return "";
}
