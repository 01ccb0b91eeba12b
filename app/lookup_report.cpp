/*
 * Turns a lookup's result into text for the user. describeRelease builds the words that tell one
 * release from another. lookupFoundLine names where the disc's text came from. lookupReportOf
 * gathers the found release, the other releases, the submit link and the notes into lines for
 * standard output and notes for standard error. In both functions a MusicBrainz release id takes
 * precedence over a gnudb text.
 */
#include "lookup_report.h"

using tonvale::lookup::LookupOptions;
using tonvale::lookup::LookupResult;
using tonvale::lookup::Release;

std::string describeRelease(const Release& release) {
    std::string text;
    // Each non-empty field is followed by one space, so with date "2001-03-05", no country and
    // format "CD" the text begins "2001-03-05 CD ".
    for (const std::string* field : {&release.date, &release.country, &release.format}) {
        if (!field->empty()) {
            text += *field + " ";
        }
    }
    // The disc's position is given only for a release of more than one medium: a two-disc set adds
    // "(disc 1 of 2) ".
    if (release.mediumCount > 1) {
        text += "(disc " + std::to_string(release.mediumPosition) + " of " +
                std::to_string(release.mediumCount) + ") ";
    }
    text += "\"" + release.title + "\"";
    if (!release.artist.empty()) {
        text += " by " + release.artist;
    }
    return text;
}

std::string lookupFoundLine(const LookupResult& found) {
    if (!found.release.id.empty()) {
        std::string line = "MusicBrainz: \"" + found.release.title + "\"";
        if (!found.release.artist.empty()) {
            line += " by " + found.release.artist;
        }
        return line;
    }
    // Reached only without a release id, so a gnudb text never hides a MusicBrainz release.
    if (found.textSource == "gnudb") {
        return "gnudb: \"" + found.text.performer + " / " + found.text.title + "\"";
    }
    return "";
}

LookupReport lookupReportOf(const LookupOptions& asked, const LookupResult& found,
                            LookupReader reader) {
    LookupReport report;
    if (!asked.enabled) {
        return report;
    }
    if (!found.release.id.empty()) {
        report.lines.push_back("MusicBrainz: " + found.release.id + " " +
                               describeRelease(found.release) + " (" + found.how + ")");
    } else if (found.textSource == "gnudb") {
        report.lines.push_back(lookupFoundLine(found));
    }
    if (!found.otherReleases.empty()) {
        // Only the batch reader is told how to take another release; the window gets a bare colon.
        const std::string how =
            reader == LookupReader::Batch ? " (take one with --release MBID):" : ":";
        // The heading says "Other" when one release was already taken, and just "Releases" when
        // the list is all there is.
        report.lines.push_back((found.release.id.empty() ? "Releases with this disc"
                                                         : "Other releases with this disc") +
                               how);
        for (const Release& release : found.otherReleases) {
            report.lines.push_back("  " + release.id + " " + describeRelease(release));
        }
    }
    if (!found.submitUrl.empty()) {
        report.lines.push_back("MusicBrainz does not know this disc; add it at " + found.submitUrl);
    }
    for (const std::string& note : found.notes) {
        report.notes.push_back(note);
    }
    if (found.cancelled) {
        report.notes.push_back("the lookup was stopped");
    }
    return report;
}
