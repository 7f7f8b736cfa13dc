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

} // namespace guitest
