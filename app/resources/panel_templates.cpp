/*
 * Holds the two panel templates as compile-time arrays of controls and finds one by its resource
 * id. Each Control row gives an id, a kind, a text, a position and size in dialog units, and style
 * bits. A Panel ties one of those arrays to its id, size and font through a span, so whoever
 * builds the panel walks the controls in array order, which is also the tab order. find hands back
 * a pointer into static storage that stays valid for the whole program.
 */
#include "panel_templates.h"

namespace templates {
namespace {

using K = ControlKind;

// Every edit gets a border, a tab stop and horizontal scrolling; the number fields add kDigitsOnly
// on top, while Prefix and Max take the plain set.
constexpr uint32_t kField = kBorder | kTabStop | kAutoHScroll;
// Every button and check box of the main panel is a tab stop that reports focus changes; the about
// panel's Close takes only kTabStop.
constexpr uint32_t kButton = kNotify | kTabStop;

// The rows are in tab order, so moving one changes where Tab goes. The two frames split the
// height: settings from y 0 to 92, progress from 93 to 121, matching the panel's 121. Stop Encode
// is created hidden.
constexpr Control kMainControls[] = {
    {IDC_STATIC, K::Label, "&Prefix:", 7, 9, 20, 8, 0},
    {IDC_PREFIX, K::Edit, "", 35, 7, 172, 12, kField},
    {IDC_STATIC, K::Label, "&Sample:", 7, 25, 26, 8, 0},
    {IDC_SAMPLE, K::Edit, "", 35, 22, 40, 12, kField | kDigitsOnly},
    {IDC_FULLTRACK, K::CheckBox, "Full &track", 82, 24, 45, 10, kButton},
    {IDC_DIRECTORY, K::PushButton, "&Directory...", 157, 22, 50, 14, kButton},
    {IDC_STATIC, K::Label, "&Fade:", 7, 41, 19, 8, 0},
    {IDC_FADE, K::Edit, "", 35, 38, 40, 12, kField | kDigitsOnly},
    {IDC_STATIC, K::Label, "&Bitrate:", 7, 57, 23, 8, 0},
    {IDC_BITRATE, K::Edit, "", 35, 54, 40, 12, kField | kDigitsOnly},
    {IDC_VARIABLE_RATE, K::CheckBox, "&Variable rate", 82, 56, 55, 10, kButton},
    {IDC_STATIC, K::Label, "&Max:", 148, 57, 16, 8, 0},
    {IDC_MAXRATE, K::Edit, "", 167, 54, 40, 12, kField},
    {IDC_KEEPWAV, K::CheckBox, "Keep &wav files", 35, 72, 62, 10, kButton},
    {IDC_START, K::DefaultButton, "Start &It!", 157, 72, 50, 14, kButton},
    {IDC_SETTINGS_FRAME, K::Frame, "", 0, 0, 213, 92, 0},
    {IDC_STATIC, K::Label, "Ripping", 7, 97, 25, 8, 0},
    {IDC_RIP_STATUS, K::Label, "<none>", 41, 97, 30, 8, 0},
    {IDC_RIP_PROGRESS, K::ProgressBar, "", 75, 98, 77, 7, kBorder},
    {IDC_STATIC, K::Label, "Encoding", 7, 107, 31, 8, 0},
    {IDC_ENCODE_STATUS, K::Label, "<none>", 41, 107, 30, 8, 0},
    {IDC_ENCODE_PROGRESS, K::ProgressBar, "", 75, 108, 77, 7, kBorder},
    {IDC_STOP_ENCODE, K::PushButton, "Stop &Encode", 157, 99, 50, 14, kButton | kHidden},
    {IDC_PROGRESS_FRAME, K::Frame, "", 0, 93, 213, 28, 0},
};

// The icon row is the only control that fills the trailing iconId; every other row leaves it at
// its default of 0.
constexpr Control kAboutControls[] = {
    {IDC_STATIC, K::Icon, "", 7, 7, 20, 20, 0, IDI_APP},
    {IDC_VERSION, K::Label, "version goes here", 40, 7, 80, 8, 0},
    {IDC_BUILD, K::Label, "build goes here", 78, 16, 70, 8, 0},
    {IDC_STATIC, K::Label, "Powered by the AKRip CD-to-wav ripper and the LAME wav-to-mp3 encoder",
     40, 32, 133, 16, kCentred},
    {IDC_STATIC, K::Label, "Icon drawn for Tonvale", 55, 55, 104, 8, kCentred},
    {IDC_STATIC, K::Label, "CD access: libcdio, GNU GPL", 31, 64, 152, 8, kCentred},
    {IDC_STATIC, K::Label, "MP3 encoding: LAME (libmp3lame), GNU LGPL", 27, 72, 159, 8, kCentred},
    {IDOK, K::PushButton, "Close", 163, 7, 44, 14, kTabStop},
    {IDC_ABOUT_FRAME, K::Frame, "", 0, 0, 213, 121, 0},
};

constexpr Panel kPanels[] = {
    {IDD_MAIN, 214, 121, "MS Sans Serif", 8, kMainControls},
    {IDD_ABOUT, 214, 121, "MS Sans Serif", 8, kAboutControls},
};

}  // namespace

// A linear scan over the panels; an id with no template, such as the menu id IDM_ABOUT, gives
// nullptr.
const Panel* find(int id) {
    for (const Panel& panel : kPanels) {
        if (panel.id == id) {
            return &panel;
        }
    }
    return nullptr;
}

}  // namespace templates
