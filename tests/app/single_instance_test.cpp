// Where the lock of the running copy is kept: the user's runtime folder when
// it is safe, else a private folder in /tmp that is refused when someone else
// could have made or entered it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <ostream>

#include "app/single_instance_app.h"
#include "app_test_support.h"

namespace {

// Returns the permission bits of `path` itself, set-id and sticky bits included, without following
// a link; 0 when lstat fails, so a missing path reads as mode 0.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// chmod follows mkdir because mkdir's mode is cut by the umask; a failing ASSERT only ends this
// helper, so callers must check HasFatalFailure afterwards.
void makeFolder(const QString& path, mode_t mode) {
    ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), mode), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Gives `path` to another user; false when this process may not.
bool giveAway(const QString& path) {
    // lchown changes the link or folder itself; without the right to change owners it fails, and
    // the case using it is skipped.
    return ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

// Which of the two folders chooseFolder is expected to return, or that it returns neither.
enum class Chosen { Runtime, Fallback, Refused };

// The runtime folder and the fallback as the test leaves them (both in
// `base`, the current folder; `runtime` empty means XDG_RUNTIME_DIR is not
// set), and the choice.
struct FolderCase {
    const char* name;
    // May change `runtime` in place: clearing it stands for an unset variable, and a relative
    // value checks that only absolute paths are taken.
    std::function<void(const QString& base, QString& runtime, const QString& fallback)> prepare;
    Chosen chosen;
    // Empty for the other outcomes, where it is not read.
    const char* problem;  // for Refused: a part of the reason
};

void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

class InstanceFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(InstanceFolder, IsTheRuntimeFolderOrAPrivateFolderOfThisUser) {
    ScopedWorkDir base;
    QString runtime = base.file("runtime");
    const QString fallback = base.file("tonvale-uid");
    GetParam().prepare(base.path(), runtime, fallback);
    // A fatal ASSERT in makeFolder or a GTEST_SKIP inside the lambda only returns from the lambda,
    // so the test body must check here and stop.
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    // Taken before the call, so that a Refused case can show the existing fallback was not
    // changed; a missing fallback reads as 0.
    const mode_t fallbackBefore = modeOf(fallback);

    // A umask that would take the owner's write bit from a new folder.
    const mode_t umaskBefore = ::umask(0277);
    // Under umask 0277 a folder made with mode 0700 comes out as 0500, so the later check for
    // exactly 0700 passes only if the mode is set past the umask.
    const SingleInstanceApp::Folder folder = SingleInstanceApp::chooseFolder(runtime, fallback);
    ::umask(umaskBefore);
    switch (GetParam().chosen) {
        case Chosen::Runtime:
            EXPECT_EQ(folder.path, runtime);
            // A usable runtime folder must not cause the fallback to be made as well.
            EXPECT_FALSE(QFileInfo::exists(fallback));
            break;
        case Chosen::Fallback:
            EXPECT_EQ(folder.path, fallback) << folder.problem.toStdString();
            EXPECT_TRUE(QFileInfo(fallback).isDir());
            // Exactly 0700, both for a fresh folder and for one kept from before.
            EXPECT_EQ(modeOf(fallback), 0700u);
            break;
        case Chosen::Refused:
            EXPECT_TRUE(folder.path.isEmpty()) << folder.path.toStdString();
            EXPECT_TRUE(folder.problem.contains(fallback)) << folder.problem.toStdString();
            EXPECT_TRUE(folder.problem.contains(GetParam().problem))
                << folder.problem.toStdString();
            EXPECT_EQ(modeOf(fallback), fallbackBefore);  // left as it was
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, InstanceFolder,
    testing::Values(
        FolderCase{
            "PrivateRuntimeFolder",
            [](const QString&, QString& runtime, const QString&) { makeFolder(runtime, 0700); },
            Chosen::Runtime, ""},
        FolderCase{"NoRuntimeFolderMakesThePrivateOne",
                   [](const QString&, QString& runtime, const QString&) { runtime.clear(); },
                   Chosen::Fallback, ""},
        FolderCase{"MissingRuntimeFolder", [](const QString&, QString&, const QString&) {},
                   Chosen::Fallback, ""},
        FolderCase{"RelativeRuntimeFolder",
                   [](const QString&, QString& runtime, const QString&) {
                       makeFolder(runtime, 0700);
                       // The folder exists and is private, so only its relative form can be the
                       // reason it is passed over.
                       runtime = "runtime";
                   },
                   Chosen::Fallback, ""},
        FolderCase{
            "RuntimeFolderOpenToOthers",
            [](const QString&, QString& runtime, const QString&) { makeFolder(runtime, 0755); },
            Chosen::Fallback, ""},
        FolderCase{"RuntimeFolderOfAnotherUser",
                   [](const QString&, QString& runtime, const QString&) {
                       makeFolder(runtime, 0700);
                       if (!giveAway(runtime)) {
                           GTEST_SKIP() << "cannot give a folder away";
                       }
                   },
                   Chosen::Fallback, ""},
        FolderCase{"RuntimeFolderIsALink",
                   [](const QString& base, QString& runtime, const QString&) {
                       makeFolder(base + "/real", 0700);
                       // The link's target is a good private folder, so only the link itself can
                       // send the choice to the fallback.
                       QFile::link(base + "/real", runtime);
                   },
                   Chosen::Fallback, ""},
        FolderCase{"PrivateFolderKeptFromBefore",
                   [](const QString&, QString& runtime, const QString& fallback) {
                       runtime.clear();
                       makeFolder(fallback, 0700);
                       // An existing lock file in a 0700 folder must not stop that folder from
                       // being chosen again.
                       writeTextFile(fallback + "/TonvaleWndClass.lock", "");
                   },
                   Chosen::Fallback, ""},
        FolderCase{"PrivateFolderOpenToOthers",
                   [](const QString&, QString& runtime, const QString& fallback) {
                       runtime.clear();
                       // With no runtime folder the fallback is the only choice, and its wide mode
                       // must make the choice refused, with the mode named in the reason.
                       makeFolder(fallback, 0777);
                   },
                   Chosen::Refused, "mode 0777"},
        FolderCase{
            "PrivateFolderIsAFile",
            [](const QString&, QString&, const QString& fallback) { writeTextFile(fallback, ""); },
            Chosen::Refused, "not a folder"},
        FolderCase{"PrivateFolderIsALinkToAGoodFolder",
                   [](const QString& base, QString&, const QString& fallback) {
                       makeFolder(base + "/real", 0700);
                       // A linked runtime folder only leads to the fallback, but a linked fallback
                       // is refused even though its target is private.
                       QFile::link(base + "/real", fallback);
                   },
                   Chosen::Refused, "not a folder"},
        FolderCase{"PrivateFolderOfAnotherUser",
                   [](const QString&, QString&, const QString& fallback) {
                       makeFolder(fallback, 0700);
                       if (!giveAway(fallback)) {
                           GTEST_SKIP() << "cannot give a folder away";
                       }
                   },
                   Chosen::Refused, "another user"}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

}  // namespace
