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
