// File names from a template: fields, padding, characters file systems
// refuse, missing text, duplicates and names too long for a file system.
#include "pipeline/track_names.h"

#include <gtest/gtest.h>

#include "common/staged_file.h"
#include "common/utf8.h"
#include "tests/fakes/scratch_dir.h"

using namespace tonvale::pipeline;
using namespace tonvale::common;

namespace {

// One row of the parameterized suite: trackFileNames gets nameTemplate, the fixed prefix "Disc "
// and tracks, and must return expected whole and in order, one name per track.
struct NamesCase {
    const char* name;
    std::string nameTemplate;
    std::vector<TrackNameFields> tracks;
    std::vector<std::string> expected;
};

// GoogleTest finds this overload by argument lookup and uses it to print a failing parameter, so a
// failure shows only the case's name instead of its vectors.
void PrintTo(const NamesCase& c, std::ostream* out) {
    *out << c.name;
}

class TrackNames : public ::testing::TestWithParam<NamesCase> {};

// Every case holds a valid template, so the template check must come back empty before the names
// are compared.
TEST_P(TrackNames, FollowTheRules) {
    const NamesCase& c = GetParam();
    EXPECT_EQ(nameTemplateProblem(c.nameTemplate), "");
    EXPECT_EQ(trackFileNames(c.nameTemplate, "Disc ", c.tracks), c.expected);
}

// Fields run title, artist, album: the EveryField case puts "Première" in {title}, "Zoë" in
// {artist} and "東京" in {album}.
const TrackNameFields kSong{"Song", "Band", "Album"};

// Gives identical fields to count tracks, so only the number fields can tell their names apart;
// the default-template and fixed-template cases rely on that.
std::vector<TrackNameFields> tracks(size_t count, const TrackNameFields& fields = kSong) {
    return std::vector<TrackNameFields>(count, fields);
}

// In DuplicatesGetNumbersLetterCaseAside, "song" meets "Song" and takes (2); "Song (2)" then meets
// "song (2)" and gains its own (2); "SONG" takes the next free number, 3. The last argument names
// each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackNames,
    ::testing::Values(
        NamesCase{"DefaultIsThePrefixAndTheNumber",
                  kDefaultNameTemplate,
                  tracks(3),
                  {"Disc 1", "Disc 2", "Disc 3"}},
        NamesCase{"EveryField",
                  "{prefix}{n}-{nn} {artist} - {album} - {title}",
                  {{"Première", "Zoë", "東京"}},
                  {"Disc 1-01 Zoë - 東京 - Première"}},
        NamesCase{"TwoDigitsUpToNinetyNine",
                  "{nn}",
                  tracks(12),
                  {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"}},
        NamesCase{"ARefusedCharacterBecomesAnUnderscore",
                  "{title}",
                  {{"a/b\\c:d*e?f\"g<h>i|j", "x", "y"},
                   {std::string("tab\there\x01\x7f") + "end", "x", "y"}},
                  {"a_b_c_d_e_f_g_h_i_j", "tab_here__end"}},
        NamesCase{"BytesThatAreNotUtf8BecomeUnderscores",
                  "{title}",
                  {{"caf\xE9 ok", "x", "y"}},
                  {"caf_ ok"}},
        NamesCase{"TrailingDotsAndSpacesGoALeadingDotHidesNothing",
                  "{title}",
                  {{"Song. . ", "x", "y"}, {".hidden", "x", "y"}, {"...", "x", "y"}},
                  {"Song", "_hidden", "_"}},
        NamesCase{"ATrackWithoutTheTextTheTemplateNamesIsTrackNN",
                  "{nn} {artist} - {title}",
                  {{"Song", "Band", ""}, {"", "Band", ""}, {"Song", "", ""}},
                  {"01 Band - Song", "Track 02", "Track 03"}},
        NamesCase{"TextTheTemplateDoesNotNameMayBeMissing",
                  "{prefix}{nn} {title}",
                  {{"Song", "", ""}},
                  {"Disc 01 Song"}},
        NamesCase{"NothingLeftIsTrackNN", "{title}", {{" . ", "x", "y"}}, {"Track 01"}},
        NamesCase{
            "DuplicatesGetNumbersLetterCaseAside",
            "{title}",
            {{"Song", "x", "y"}, {"song", "x", "y"}, {"Song (2)", "x", "y"}, {"SONG", "x", "y"}},
            {"Song", "song (2)", "Song (2) (2)", "SONG (3)"}},
        NamesCase{"AFixedTemplateGivesDistinctNames",
                  "same",
                  tracks(3),
                  {"same", "same (2)", "same (3)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// 251 bytes of name and 4 of ".mp3" fill the 255 a file name may have; the
// cut falls before a character that would not fit whole.
TEST(TrackNamesLength, LongNamesAreCutToFitWithTheExtensionAtACharacterBoundary) {
    // Within 251 bytes only 83 of these fit (83 × 3 = 249), and an 84th would need 252, so the
    // three-byte case expects 249.
    const std::string kana = "\xE3\x81\x82";  // あ, three bytes
    struct Case {
        const char* name;
        std::string title;
        size_t expectedBytes;
    } cases[] = {
        {"ascii", std::string(300, 'a'), 251},
        {"three-byte characters",
         [&] {
             std::string t;
             for (int i = 0; i < 100; ++i)
                 t += kana;
             return t;
         }(),
         249},
        {"spaces at the cut are dropped", std::string(250, 'a') + "     bbbb", 250},
        {"fits as it is", std::string(251, 'a'), 251},
    };
    // Each title is given twice, so the second name, a duplicate, is checked against the same
    // length limit with " (2)" added.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto names =
            trackFileNames("{title}", "", {{c.title, "x", "y"}, {c.title, "x", "y"}});
        ASSERT_EQ(names.size(), 2u);
        // In the spaces case the 251-byte cut leaves 250 letters and one space; that space is then
        // dropped as a trailing one, leaving 250.
        EXPECT_EQ(names[0].size(), c.expectedBytes);
        EXPECT_TRUE(isUtf8(names[0]));
        EXPECT_EQ(c.title.compare(0, names[0].size(), names[0]), 0) << "a prefix of the title";
        // The duplicate makes room for its number within the same limit.
        EXPECT_LE(names[1].size() + 4, kMaxFileNameBytes);
        EXPECT_TRUE(names[1].ends_with(" (2)"));
        EXPECT_TRUE(isUtf8(names[1]));
    }
}

// The longest name can be written: its temporary name beside it is
// shortened to fit the same 255 bytes.
TEST(TrackNamesLength, TheLongestNameCanBeWrittenThroughAStagedFile) {
    ScratchDir dir;
    // A 400-byte title is cut to the longest allowed name, so that name plus ".mp3" reaches the
    // limit exactly.
    const std::string name = trackFileNames("{title}", "", {{std::string(400, 'x'), "", ""}})[0];
    const std::string path = dir.file(name + ".mp3");
    ASSERT_EQ(name.size() + 4, kMaxFileNameBytes);
    std::string problem;
    // writeWholeFile reports a failure through problem, which is streamed into the failure
    // message.
    EXPECT_TRUE(writeWholeFile(path, "data", &problem)) << problem;
    EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{'d', 'a', 't', 'a'}));
}

// An unclosed "{nn" is reported as "unknown field {", and "{{prefix}" counts as one unknown field
// rather than an escaped brace.
TEST(TrackNamesTemplate, UnknownFieldsAndSlashesAreRefusedWithAReason) {
    struct Case {
        std::string nameTemplate;
        std::string problem;
    } cases[] = {
        {"{nn} {year}", "unknown field {year}"},
        {"{Title}", "unknown field {Title}"},
        {"{nn", "unknown field {"},
        {"{artist}/{title}", "may not contain \"/\""},
        {"{{prefix}", "unknown field {{prefix}"},
        {"", "empty"},
    };
    // Each expected text only has to occur somewhere within the reported problem; the full message
    // is printed on failure.
    for (const Case& c : cases) {
        EXPECT_NE(nameTemplateProblem(c.nameTemplate).find(c.problem), std::string::npos)
            << c.nameTemplate << ": " << nameTemplateProblem(c.nameTemplate);
    }
    // Only an opening brace starts a field, so a stray "}" is accepted where an unclosed "{" is
    // refused.
    EXPECT_EQ(nameTemplateProblem("{nn}} {title}"), "") << "a closing brace alone is text";
}

}  // namespace
