// What the network said about the disc, as the batch mode tells the user:
// where the text came from, the other releases to choose from with
// --release, where to add an unknown disc, and the services that did not
// answer.
#pragma once

#include <string>
#include <vector>

#include "lookup/disc_lookup.h"

struct LookupReport {
    std::vector<std::string> lines;  // for standard output
    std::vector<std::string> notes;  // one line each, for standard error
};

// Nothing for a request that did not look its disc up.
LookupReport lookupReportOf(const tonvale::lookup::LookupOptions& asked,
                            const tonvale::lookup::LookupResult& found);

// "2001-03-05 GB CD \"Title\" by Artist": what tells releases apart.
std::string describeRelease(const tonvale::lookup::Release& release);
