// What a button of the header or the toolbar asks the main window for.
#pragma once

// Requests of the header (0-2) and the toolbar (3-9), handled by the main window.
enum BTN_REQ_TYPE : int {
    BTN_MIN = 0,
    BTN_MAX = 1,
    BTN_QUIT = 2,
    BTN_LEFT = 3,
    BTN_CAP = 4,
    BTN_LAYOUT = 5,
    BTN_CLOSE_ALL = 6,
    BTN_FULL = 7,
    BTN_TOOL_ITEM_CLOSE = 8,
    BTN_TOOL_ITEM_FULL = 9,
};
