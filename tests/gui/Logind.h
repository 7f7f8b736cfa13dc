#pragma once

#include <string>
#include <vector>

namespace guitest {

struct Inhibitor
{
    std::string what, who, why, mode;
    unsigned uid, pid;
};

// The locks logind holds now, as its ListInhibitors call reports them.
std::vector<Inhibitor> LogindInhibitors();
// Those of them taken by this process.
std::vector<Inhibitor> OwnLogindInhibitors();
// logind drops a lock when it sees its descriptor close, a moment after the close: waits up to
// timeoutMs for this process to hold exactly n locks. The event loop runs meanwhile, as a
// grant that comes after its request was let go is given back from there.
bool OwnLockCountBecomes(size_t n, int timeoutMs = 10000);

} // namespace guitest
