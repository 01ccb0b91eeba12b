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

// Where the disc's text came from, in a few words: "MusicBrainz: \"Title\"
// by Artist" or "gnudb: \"Artist / Album\""; empty when the network gave no
// text.
std::string lookupFoundLine(const tonvale::lookup::LookupResult& found);

// Nothing for a request that did not look its disc up. The batch mode's
// lines tell how to take another release (--release); the window has no such
// option and leaves that out.
enum class LookupReader { Batch, Window };
LookupReport lookupReportOf(const tonvale::lookup::LookupOptions& asked,
                            const tonvale::lookup::LookupResult& found,
                            LookupReader reader = LookupReader::Batch);

// "2001-03-05 GB CD \"Title\" by Artist": what tells releases apart.
std::string describeRelease(const tonvale::lookup::Release& release);
