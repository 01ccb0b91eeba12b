// What gnudb (the CDDB protocol over HTTP) says about a disc: the matches of
// a query and the xmcd record of a read.
#pragma once

#include <string>
#include <vector>

namespace tonvale::lookup {

struct CddbMatch {
    std::string category;  // "rock", "misc", ...
    std::string discId;    // eight hex digits
    std::string artist;
    std::string title;
};

// A query's answer: 200 (one match), 210/211 (several, one per line, ended
// by "."), 202 (none: true with no match). False, with `error` saying why,
// for any other code or an answer that does not read.
bool parseCddbQuery(const std::string& body, std::vector<CddbMatch>* matches,
                    std::string* error = nullptr);

struct CddbRecord {
    std::string artist;  // DTITLE before " / "
    std::string album;   // DTITLE after it (the whole DTITLE when there is no " / ")
    std::string year;    // DYEAR
    std::string genre;   // DGENRE
    // TTITLEn, in order; a value continued on further lines is joined. For a
    // disc of several artists a title "Artist / Title" gives both.
    std::vector<std::string> titles;
    std::vector<std::string> trackArtists;  // empty strings where the disc's artist holds
};

// A read's answer ("210 category id" then the xmcd lines, ended by "."). The
// text is UTF-8 (proto 6). False, with `error`, for another code or a body
// that does not read.
bool parseCddbRead(const std::string& body, CddbRecord* record, std::string* error = nullptr);

}  // namespace tonvale::lookup
