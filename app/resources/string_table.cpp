/*
 * Keeps the string table as a constant array of id and text pairs and answers lookups by id. find
 * scans the array in order and returns the stored pointer, which lives for the whole program; text
 * wraps find and copies the result, turning a missing id into empty text.
 */
#include "string_table.h"

#include <utility>

namespace strings {
namespace {

// Ids need not be contiguous: 1007 and 1036 to 1041 are absent, and lookups on them fail. Defaults
// such as "5" and "30" are text because the settings hold them as strings. "%1" and "%2" mark
// where values go.
constexpr std::pair<int, const char*> kTable[] = {
    {1000, "Type in the prefix to use for each CD track file name"},
    {1001, "Type in the number of seconds to fade out each track"},
    {1002, "Type in the number of seconds to rip from each track"},
    {1003, "Select if entire length of each track is to be ripped"},
    {1004, "Type in MP3 encoding bitrate as kilobits per second"},
    {1005, "Select when ready to begin ripping and MP3 encoding"},
    {1006, "Select if temporary wav files are to be kept after mp3 encoding"},
    {1008, "Select when MP3 encoding needs to be stopped"},
    {1014, "Select if variable rate MP3 encoding is required"},
    {1015, "Type in the maxium rate to use for variable rate encoding"},
    {1017, "Select to choose the storage directory for the created files"},
    {1018, "Choose a storage directory for the files:"},
    {1019, "Ready"},
    {1020, "About..."},
    {1021, "Track File Prefix"},
    {1022, "5"},
    {1023, "30"},
    {1024, "96"},
    {1025, "96"},
    {1026, "ripping"},
    {1027, "encoding"},
    {1028, "<initing>"},
    {1029, "<done>"},
    {1030, "track"},
    {1031, "no CD drive or no disc"},
    {1032, "<done: %1>"},
    {1033, "failed"},
    {1034, "not read whole"},
    {1035, "<sampler reel>"},
    {1042, "reads differ"},
    {1043, "Choose the Release"},
    {1044, "Several releases carry this disc. Choose the one to name the files after:"},
    {1045, "disc %1 of %2"},
    {1046, "&Take"},
    {1047, "&Keep the Disc's Text"},
};

}  // namespace

const char* find(int id) {
    // If an id appeared twice, the first entry would win, since the scan stops at the first match.
    for (const auto& [key, text] : kTable) {
        if (key == id) {
            return text;
        }
    }
    return nullptr;
}

std::string text(int id) {
    const char* found = find(id);
    // Building a std::string from a null pointer is undefined, so an empty literal is used
    // instead.
    return found != nullptr ? found : "";
}

}  // namespace strings
