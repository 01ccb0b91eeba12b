// The program's string table: every user-visible text that is not a program
// constant, keyed by its resource id. Plain C++ so that the workers and the
// window both reach it.
#pragma once

#include <string>

namespace strings {

// Ids of the table. A control's focus hint is the string whose id equals the
// control's id, so the hint ids are the control ids of the main panel.
enum : int {
    IDS_HINT_PREFIX = 1000,
    IDS_HINT_FADE = 1001,
    IDS_HINT_SAMPLE = 1002,
    IDS_HINT_FULLTRACK = 1003,
    IDS_HINT_BITRATE = 1004,
    IDS_HINT_START = 1005,
    IDS_HINT_KEEPWAV = 1006,
    IDS_HINT_STOP_ENCODE = 1008,
    IDS_HINT_VARIABLE_RATE = 1014,
    IDS_HINT_MAXRATE = 1015,
    IDS_HINT_DIRECTORY = 1017,
    IDS_CHOOSE_DIRECTORY = 1018,
    IDS_READY = 1019,
    IDS_ABOUT_MENU = 1020,
    IDS_DEFAULT_PREFIX = 1021,
    IDS_DEFAULT_FADE = 1022,
    IDS_DEFAULT_SAMPLE = 1023,
    IDS_DEFAULT_BITRATE = 1024,
    IDS_DEFAULT_MAXRATE = 1025,
    IDS_RIPPING = 1026,
    IDS_ENCODING = 1027,
    IDS_INITING = 1028,
    IDS_DONE = 1029,
    IDS_TRACK = 1030,
    IDS_NO_DISC = 1031,
    IDS_DONE_WITH_PROBLEMS = 1032,
    IDS_FAILED = 1033,
    IDS_NOT_READ_WHOLE = 1034,
    IDS_REEL = 1035,
    IDS_READS_DIFFER = 1042,
    IDS_CHOOSE_RELEASE = 1043,
    IDS_CHOOSE_RELEASE_PROMPT = 1044,
    IDS_DISC_OF = 1045,
    IDS_TAKE_RELEASE = 1046,
    IDS_KEEP_DISC_TEXT = 1047,
};

// The text of string `id`, or nullptr when the table has no such string.
const char* find(int id);

// The text of string `id`, or empty text when the table has no such string.
std::string text(int id);

}  // namespace strings
