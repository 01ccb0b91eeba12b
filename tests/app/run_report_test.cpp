// The window's run line while a run goes: the drive it reads, where it
// writes, the time left; the next run forgets the drive.
#include <gtest/gtest.h>

#include "app/run_report.h"

namespace {

TEST(RunReport, TheRunLineNamesTheDriveWhileTheRunGoes) {
    RunReport report;
    report.begin("out/");
    EXPECT_EQ(report.statusLine(), "Writing into out/");
    report.setDrive("ACME CD-9000 (revision 2.01)");
    EXPECT_EQ(report.statusLine(65.0),
              "ACME CD-9000 (revision 2.01): writing into out/; about 1:05 left");
    report.setDrive("");
    EXPECT_EQ(report.statusLine(), "Writing into out/") << "an image names no drive";
    report.setDrive("ACME CD-9000");
    report.begin("again/");
    EXPECT_EQ(report.statusLine(), "Writing into again/");
}

}  // namespace

// What the network said is read with the rest of the run, and is no problem
// of it: the report tells it between the folder and the problems, and a run
// without lookups reads as before.
TEST(RunReport, WhatTheNetworkSaidIsToldButIsNoProblem) {
    RunReport report;
    report.begin("out/");
    report.lookupTold({"gnudb: \"Band / Album\"", "note: MusicBrainz: timed out"});
    report.problem("the playlist could not be written");
    report.end(std::nullopt);
    EXPECT_EQ(report.details(),
              "the playlist could not be written\nFolder: out/\n\n"
              "gnudb: \"Band / Album\"\nnote: MusicBrainz: timed out\n\n"
              "the playlist could not be written\n");

    report.begin("out/");
    report.lookupTold({"note: AccurateRip: timed out"});
    report.end(std::nullopt);
    EXPECT_FALSE(report.hasProblems()) << "a service that did not answer fails no track";
    EXPECT_TRUE(report.hasDetails()) << "but the note is there to read";
    EXPECT_EQ(report.statusLine(), "");

    report.begin("out/");
    report.end(std::nullopt);
    EXPECT_FALSE(report.hasDetails()) << "the next run forgets what the last was told";
    EXPECT_EQ(report.details(), "\nFolder: out/\n");
}
