#include "power/KeepAwake.h"

#include <windows.h>

// The state lives with the calling thread inside Windows; nothing needs keeping here.
struct KeepAwake::Impl
{
};

KeepAwake::KeepAwake() = default;
KeepAwake::~KeepAwake() = default;

bool KeepAwake::Take(void*)
{
    return SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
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
