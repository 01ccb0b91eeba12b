// gnudb answers as the server (or whatever answers in its place) sends them,
// read both as a query's and as a read's. A refused answer leaves nothing and
// says why; every match of an accepted query can be read in turn, and a
// record has an artist slot per title and no more titles than a disc tracks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lookup/cddb_answer.h"
#include "lookup/service_urls.h"

using namespace tonvale::lookup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::vector<CddbMatch> matches;
    std::string error;
    if (!parseCddbQuery(text, &matches, &error)) {
        if (!matches.empty() || error.empty()) {
            fuzz::fail("a refused query left matches or gave no reason");
        }
    }
    for (const CddbMatch& match : matches) {
        if (gnudbReadUrl("http://127.0.0.1", match.category, match.discId, "u+h+a+1").empty()) {
            fuzz::fail("a match cannot be read: " + match.category + " " + match.discId);
        }
    }

    CddbRecord record;
    error.clear();
    if (!parseCddbRead(text, &record, &error)) {
        if (!record.titles.empty() || !record.trackArtists.empty() || error.empty()) {
            fuzz::fail("a refused record left titles or gave no reason");
        }
        return 0;
    }
    if (record.titles.size() != record.trackArtists.size() || record.titles.size() > 99) {
        fuzz::fail("the record's titles and artists do not pair up");
    }
    return 0;
}
