// A page's live readouts against the motion library: each value the page's poll just showed
// lies between the library's own reads of it taken just before and just after that poll (at
// rest the two reads agree; while an axis moves they bracket the moment the poll read it).
// Each disagreement reads "NAME: shown V, library B .. A".
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct Readout {
    std::string name;
    std::function<double()> shown;    // what the page shows
    std::function<double()> library;  // the library's read of the same quantity
};

inline std::vector<std::string> ReadoutsApart(const std::vector<Readout>& readouts, const std::function<void()>& poll) {
    std::vector<double> before;
    for (const Readout& r : readouts) before.push_back(r.library());
    poll();
    std::vector<std::string> apart;
    for (std::size_t i = 0; i < readouts.size(); ++i) {
        const double shown = readouts[i].shown(), after = readouts[i].library();
        const double low = std::min(before[i], after), high = std::max(before[i], after);
        if (shown < low || shown > high)
            apart.push_back(readouts[i].name + ": shown " + std::to_string(shown) + ", library " +
                            std::to_string(before[i]) + " .. " + std::to_string(after));
    }
    return apart;
}

}  // namespace testsupport
