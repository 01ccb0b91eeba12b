#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pipeline/track_job.h"

using namespace tonvale::pipeline;

namespace {

RipRequest requestAt(const std::string& basePath) {
    RipRequest request;
    request.set(3, basePath, true, 20, 4, 192, 256, true, true);
    return request;
}

TEST(TrackJob, DefaultsDescribeNoTrack) {
    const TrackJob job;
    EXPECT_EQ(job.requestIndex, -1);
    EXPECT_EQ(job.trackIndex, -1);
    EXPECT_EQ(job.basePath, "Unknown");
    EXPECT_FALSE(job.fullTrack);
    EXPECT_EQ(job.sampleSecs, 30);
    EXPECT_EQ(job.fadeSecs, 5);
    EXPECT_EQ(job.bitrate, 96);
    EXPECT_EQ(job.maxRate, 96);
    EXPECT_FALSE(job.variableRate);
    EXPECT_FALSE(job.keepWav);

    const RipRequest request;
    EXPECT_EQ(request.requestIndex, -1);
    EXPECT_EQ(request.basePath, "Unknown");
    EXPECT_TRUE(request.jobs.empty());
}

TEST(TrackJob, SetFillsEveryFieldInOrder) {
    TrackJob job;
    job.set(7, 2, "out/x3", true, 11, 3, 160, 320, true, true);
    EXPECT_EQ(job.requestIndex, 7);
    EXPECT_EQ(job.trackIndex, 2);
    EXPECT_EQ(job.basePath, "out/x3");
    EXPECT_TRUE(job.fullTrack);
    EXPECT_EQ(job.sampleSecs, 11);
    EXPECT_EQ(job.fadeSecs, 3);
    EXPECT_EQ(job.bitrate, 160);
    EXPECT_EQ(job.maxRate, 320);
    EXPECT_TRUE(job.variableRate);
    EXPECT_TRUE(job.keepWav);
}

// Every option of the request, the preview's among them, reaches every job
// whole; set() changes the options it names and leaves the preview's.
TEST(RipRequest, EveryJobCopiesEveryOptionOfTheRequest) {
    RipRequest request = requestAt("out/P");
    request.preview.startSecs = 12;
    request.preview.autoStart = true;
    request.preview.fadeInSecs = 2;
    request.preview.loudness = -16.5;
    request.preview.reel = true;
    request.set(3, "out/P", false, 25, 3, 224, 320, true, false, 667, true);
    EXPECT_EQ(request.preview.loudness, -16.5) << "set() leaves the previews' options";
    const TrackOptions& asked = request.options();
    for (const TrackJob& job : request.jobsForTracks(3)) {
        EXPECT_EQ(job.options(), asked) << job.trackIndex;
    }
    TrackJob job;
    job.set(3, 0, "out/P1", false, 25, 3, 224, 320, true, false, 667, true);
    job.preview = request.preview;
    EXPECT_EQ(job.options(), asked) << "set() fills the options in the order of the request's";
}

TEST(RipRequest, SetKeepsTheJobsItHolds) {
    RipRequest request;
    request.jobs.push_back(TrackJob{});
    request.set(1, "a/b", false, 30, 5, 96, 96, false, false);
    EXPECT_EQ(request.jobs.size(), 1u);
}

TEST(RipRequest, JobsOfATwelveTrackDiscCarryTheOptionsAndNumberedPaths) {
    const RipRequest request = requestAt("rips/Disc ");
    for (int32_t i = 0; i < 12; ++i) {
        const TrackJob job = request.jobForTrack(i);
        EXPECT_EQ(job.basePath, "rips/Disc " + std::to_string(i + 1));
        EXPECT_EQ(job.trackIndex, i);
        EXPECT_EQ(job.requestIndex, 3);
        EXPECT_TRUE(job.fullTrack);
        EXPECT_EQ(job.sampleSecs, 20);
        EXPECT_EQ(job.fadeSecs, 4);
        EXPECT_EQ(job.bitrate, 192);
        EXPECT_EQ(job.maxRate, 256);
        EXPECT_TRUE(job.variableRate);
        EXPECT_TRUE(job.keepWav);
    }
}

// The read offset goes from the request to every job; a request set without
// one has none, even when it had one before.
TEST(RipRequest, ReadOffsetReachesEveryJob) {
    struct Case {
        int32_t offset;
        bool given;
    } cases[] = {{-1234, true}, {667, true}, {0, true}, {0, false}};
    for (const Case& c : cases) {
        RipRequest request;
        request.set(0, "x", true, 30, 5, 96, 96, false, false, 99);
        if (c.given) {
            request.set(0, "x", true, 30, 5, 96, 96, false, false, c.offset);
        } else {
            request.set(0, "x", true, 30, 5, 96, 96, false, false);
        }
        EXPECT_EQ(request.readOffset, c.offset);
        for (int32_t i : {0, 11}) {
            EXPECT_EQ(request.jobForTrack(i).readOffset, c.offset) << i;
        }
    }
    TrackJob job;
    job.set(1, 2, "y", false, 30, 5, 96, 96, false, false, -30);
    EXPECT_EQ(job.readOffset, -30);
    EXPECT_EQ(TrackJob{}.readOffset, 0);
}

// So does the secure read, off unless asked for.
// Which read offset a request takes once its drive is known: --offset wins,
// then the offset found for the drive's model, then the ReadOffset key.
TEST(RipRequest, TakesTheOffsetFoundForTheDriveModelUnlessOneWasGiven) {
    struct Case {
        const char* name;
        int32_t offset;
        ReadOffsetSource source;
        DriveIdentity drive;
        int32_t expectedOffset;
        ReadOffsetSource expectedSource;
    };
    const DriveIdentity acme{"ACME", "CD-9000", "2.01"};
    const Case cases[] = {
        {"found for the model, nothing else", 0, ReadOffsetSource::None, acme, 667,
         ReadOffsetSource::DriveModel},
        {"found for the model, before the ReadOffset key", 6, ReadOffsetSource::SettingsKey, acme,
         667, ReadOffsetSource::DriveModel},
        {"given with --offset", -30, ReadOffsetSource::Given, acme, -30, ReadOffsetSource::Given},
        {"a model in any letter case",
         0,
         ReadOffsetSource::None,
         {"acme", "cd-9000", ""},
         667,
         ReadOffsetSource::DriveModel},
        {"a model with characters a key cannot hold",
         0,
         ReadOffsetSource::None,
         {"ODD", "A=B;C", ""},
         12,
         ReadOffsetSource::DriveModel},
        {"another model keeps the key",
         6,
         ReadOffsetSource::SettingsKey,
         {"ACME", "CD-1", ""},
         6,
         ReadOffsetSource::SettingsKey},
        {"a vendor alone is not the model",
         0,
         ReadOffsetSource::None,
         {"ACME", "", ""},
         0,
         ReadOffsetSource::None},
        {"an image names no drive",
         6,
         ReadOffsetSource::SettingsKey,
         {},
         6,
         ReadOffsetSource::SettingsKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RipRequest request = requestAt("out/p");
        request.readOffset = c.offset;
        request.readOffsetSource = c.source;
        request.driveOffsets = {{"ACME CD-9000", 667}, {"ODD A_B_C", 12}, {"", 99}};
        request.takeDriveOffset(c.drive);
        EXPECT_EQ(request.readOffset, c.expectedOffset);
        EXPECT_EQ(request.readOffsetSource, c.expectedSource);
        EXPECT_EQ(request.jobsForTracks(2)[1].readOffset, c.expectedOffset);
    }
}

TEST(RipRequest, SecureReadReachesEveryJob) {
    RipRequest request;
    request.set(0, "x", true, 30, 5, 96, 96, false, false, 0, true);
    EXPECT_TRUE(request.secureRead);
    EXPECT_TRUE(request.jobForTrack(11).secureRead);
    request.set(0, "x", true, 30, 5, 96, 96, false, false, 12);
    EXPECT_FALSE(request.secureRead);
    EXPECT_FALSE(request.jobForTrack(0).secureRead);
    TrackJob job;
    job.set(1, 2, "y", false, 30, 5, 96, 96, false, false, 0, true);
    EXPECT_TRUE(job.secureRead);
    EXPECT_FALSE(TrackJob{}.secureRead);
}

// The base path is used as it stands: a directory that already ends in a
// separator gives a doubled one, an empty prefix names the files after the
// track number alone.
TEST(RipRequest, BasePathIsUsedUnchanged) {
    EXPECT_EQ(requestAt(".//Track File Prefix").jobForTrack(0).basePath, ".//Track File Prefix1");
    EXPECT_EQ(requestAt("out/").jobForTrack(0).basePath, "out/1");
    EXPECT_EQ(requestAt("out/").jobForTrack(9).basePath, "out/10");
}

// The sampler reel's name and the tracks' names are chosen together: a
// track that the template names as the reel keeps its name, and the reel
// moves aside, as a second track of one name would; every job, the log
// (sampleReelBasePath) and the reel itself agree on where it goes.
TEST(RipRequest, TheReelMovesAsideForATrackOfItsName) {
    struct Case {
        const char* name;
        const char* nameTemplate;
        std::vector<std::string> titles;
        std::string reel;  // without the folder
    } cases[] = {
        {"the names of old", "", {"reel", "x"}, "P-reel"},
        {"no clash", "{prefix}-{title}", {"One", "Two"}, "P-reel"},
        {"a track titled reel", "{prefix}-{title}", {"One", "reel"}, "P-reel (2)"},
        {"letter case aside", "{prefix}-{title}", {"REEL", "Two"}, "P-reel (2)"},
        {"every track named as the reel", "{prefix}-reel", {"", ""}, "P-reel (3)"},
        {"the moved name taken as well", "{prefix}-{title}", {"reel", "reel (2)"}, "P-reel (3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RipRequest request = requestAt("out/P");
        request.fullTrack = false;
        request.outputDir = "out";
        request.prefix = "P";
        request.nameTemplate = c.nameTemplate;
        for (const std::string& title : c.titles) {
            request.disc.text.tracks.push_back({title, "", "", ""});
        }
        const std::vector<TrackJob> jobs = request.jobsForTracks(2);
        for (const TrackJob& job : jobs) {
            EXPECT_EQ(job.reelBasePath, "out/" + c.reel);
            EXPECT_NE(job.basePath, job.reelBasePath);
        }
        EXPECT_EQ(request.sampleReelBasePath(), "out/" + c.reel);
        if (c.nameTemplate == std::string("{prefix}-{title}")) {
            // The tracks keep the names their template gives.
            EXPECT_EQ(jobs[1].basePath, "out/P-" + c.titles[1]);
        }
    }
}

}  // namespace

namespace {

// Beside its tracks' files a run writes its log and playlist when asked
// for, and the front cover its lookup found, named by what its bytes are,
// in the output folder: the files a run that may not replace files checks
// for. A cover whose bytes are no image is not written.
TEST(RipRequest, TheRunsFilesBesideTheTracksAreTheOnesItWrites) {
    const std::vector<uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'};
    const std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};
    struct Case {
        const char* name;
        std::string basePath;
        bool log, playlist;
        std::vector<uint8_t> cover;  // the looked-up front cover; empty: none
        std::vector<std::string> files;
    } cases[] = {
        {"none asked for", "out/P", false, false, {}, {}},
        {"the log", "out/P", true, false, {}, {"out/P.log"}},
        {"the playlist", "out/P", false, true, {}, {"out/P.m3u8"}},
        {"a JPEG cover", "out/P", false, false, jpeg, {"out/cover.jpg"}},
        {"a PNG cover, whatever its MIME type said", "out/P", false, false, png, {"out/cover.png"}},
        {"a cover that is no image", "out/P", false, false, {'<', 'h', '>'}, {}},
        {"the current folder", "P", false, false, jpeg, {"cover.jpg"}},
        {"all", "out/P", true, true, jpeg, {"out/P.log", "out/P.m3u8", "out/cover.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RipRequest request;
        request.set(0, c.basePath, true, 30, 5, 128, 128, false, false);
        request.writeLog = c.log;
        request.writePlaylist = c.playlist;
        if (!c.cover.empty()) {
            request.disc.lookup.cover =
                std::make_shared<const Id3Picture>(Id3Picture{"image/jpeg", c.cover});
        }
        EXPECT_EQ(request.runFilesBesideTracks(), c.files);
    }
}

}  // namespace
