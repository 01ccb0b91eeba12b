// The end of a run on its own: what it writes beside the files once the
// run's workers have ended.
#include "app/coordination/run_finisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/coordination/message_queue.h"
#include "tests/fakes/scratch_dir.h"

using namespace tonvale::coordination;
using namespace tonvale::pipeline;

namespace fs = std::filesystem;

namespace {

// The front cover the disc's lookup found is written beside the files once,
// whole, named by what its bytes are; no cover, bytes that are no image or
// lookups turned off write none. A cover that cannot be written is one line
// of problem, and the run's other files are written all the same.
TEST(RunFinisher, WritesTheLookedUpCoverBesideTheFiles) {
    const std::vector<uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1};
    const std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0x0D};
    struct Case {
        const char* name;
        bool lookup;
        std::vector<uint8_t> cover;  // empty: the lookup found none
        std::string inTheWay;        // a folder planted under this name
        std::string written;         // the cover's file; empty: none
        bool problem;                // a line says it could not be written
    } cases[] = {
        {"a JPEG", true, jpeg, "", "cover.jpg", false},
        {"a PNG sent as a JPEG", true, png, "", "cover.png", false},
        {"no cover found", true, {}, "", "", false},
        {"bytes that are no image", true, {'<', 'h', 't', 'm', 'l', '>'}, "", "", false},
        {"lookups turned off", false, jpeg, "", "", false},
        {"a folder in the cover's way", true, jpeg, "cover.jpg", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (!c.inTheWay.empty()) {
            fs::create_directory(dir.file(c.inTheWay));
        }
        RipSettings settings;
        settings.beginDir = dir.path().string();
        settings.prefix = "P";
        settings.lookup = c.lookup;
        settings.writePlaylist = false;
        RequestList requests{ripRequestOf(settings, 0)};
        RipRequest& request = requests.front();
        if (!c.cover.empty()) {
            request.disc.lookup.cover =
                std::make_shared<const Id3Picture>(Id3Picture{"image/jpeg", c.cover});
        }
        TrackOutcomes outcomes;
        BlockingMessageQueue queue;
        BackgroundWork background(queue);
        std::vector<std::string> problems;
        RunFinisher finisher(requests, outcomes, background,
                             [&](const std::string& problem) { problems.push_back(problem); });
        finisher.begin(0, RunFinisher::Plan::of(settings, request));
        finisher.goOn();
        EXPECT_FALSE(finisher.pending());

        EXPECT_EQ(finisher.logPath(), dir.file("P.log")) << "the log is written all the same";
        EXPECT_EQ(finisher.coverPath(), c.written.empty() ? "" : dir.file(c.written));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{"P.log"};
        for (const std::string& name : {c.inTheWay, c.written}) {
            if (!name.empty()) {
                expected.push_back(name);
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << "nothing else, no temporary file";
        if (!c.written.empty()) {
            EXPECT_EQ(readFileBytes(dir.file(c.written)), c.cover);
        }
        if (c.problem) {
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_EQ(problems[0].rfind("cannot write the cover: ", 0), 0u) << problems[0];
            EXPECT_EQ(problems[0].find('\n'), std::string::npos);
            EXPECT_EQ(problems[0], "cannot write the cover: " + finisher.coverProblem());
            EXPECT_TRUE(fs::is_directory(dir.file(c.inTheWay))) << "what was there stays";
        } else {
            EXPECT_TRUE(problems.empty()) << problems.front();
            EXPECT_EQ(finisher.coverProblem(), "");
        }
    }
}

}  // namespace
