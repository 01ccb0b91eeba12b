// The panel templates: every control of a panel in template order (which is
// also the tab order), with its id, class, text, position and style. Positions
// are in dialog units; the window turns them into pixels through the font's
// base units. Plain data, so it can be read without a window system.
#pragma once

#include <cstdint>
#include <span>

namespace templates {

enum : int {
    IDD_ABOUT = 103,
    IDD_MAIN = 107,
    IDI_APP = 109,
    IDM_ABOUT = 40002,  // the window menu's "About..."
};

// Control ids of the main panel (template 107).
enum : int {
    IDC_PREFIX = 1000,
    IDC_FADE = 1001,
    IDC_SAMPLE = 1002,
    IDC_FULLTRACK = 1003,
    IDC_BITRATE = 1004,
    IDC_START = 1005,
    IDC_KEEPWAV = 1006,
    IDC_ENCODE_PROGRESS = 1007,
    IDC_STOP_ENCODE = 1008,
    IDC_RIP_PROGRESS = 1009,
    IDC_RIP_STATUS = 1010,
    IDC_ENCODE_STATUS = 1011,
    IDC_SETTINGS_FRAME = 1012,
    IDC_PROGRESS_FRAME = 1013,
    IDC_VARIABLE_RATE = 1014,
    IDC_MAXRATE = 1015,
    IDC_DIRECTORY = 1017,
};

// Control ids of the about panel (template 103).
enum : int {
    IDC_ABOUT_FRAME = 1019,
    IDC_VERSION = 1020,
    IDC_BUILD = 1021,
};

// Command ids shared by every panel.
enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDC_STATIC = -1,  // a label or decoration without an id
};

enum class ControlKind {
    Label,          // static text; `text` may carry an "&" access key
    Icon,           // static picture; `text` is unused, `iconId` names the picture
    Frame,          // static frame drawn around an area, no text
    Edit,           // single-line text field
    CheckBox,       // auto check box
    PushButton,     // push button
    DefaultButton,  // the push button that Enter presses
    ProgressBar,    // 0..100 bar
};

// Style bits that matter to the window.
enum Style : uint32_t {
    kTabStop = 1u << 0,      // reachable with Tab
    kNotify = 1u << 1,       // a button that reports focus changes
    kDigitsOnly = 1u << 2,   // an edit that refuses typed non-digits
    kHidden = 1u << 3,       // created without being shown
    kCentred = 1u << 4,      // centred text
    kAutoHScroll = 1u << 5,  // edit scrolls horizontally while typing
    kBorder = 1u << 6,       // drawn with a border
};

struct Control {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, width, height;  // dialog units
    uint32_t style;
    int iconId = 0;
};

struct Panel {
    int id;
    int width, height;  // dialog units
    const char* fontFamily;
    int fontPointSize;
    std::span<const Control> controls;
};

// The template with resource id `id`, or nullptr when there is none.
const Panel* find(int id);

}  // namespace templates
