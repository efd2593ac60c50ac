#pragma once

#include <QString>

// The console's resource numbers: commands, dialogs, controls, pictures and
// strings. Every command action and every dialog control carries its number
// as its object name, so code and tests find it by number.
namespace obrix::res {

// Resource 128: document template, menu, toolbar, icon and accelerators.
inline constexpr int IDR_MAINFRAME = 128;

// File menu.
inline constexpr int ID_FILE_NEW_SET = 32785;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_SAVE = 57603;
inline constexpr int ID_FILE_SAVE_AS = 57604;
inline constexpr int ID_FILE_IMPORT = 32832;
inline constexpr int ID_FILE_MRU_FILE1 = 57616;
inline constexpr int ID_APP_EXIT = 57665;
inline constexpr int ID_FILE_SAVE_ALL = 32788;
inline constexpr int ID_NEW_COMPUTER = 32786;

// Edit menu and the edit accelerators.
inline constexpr int ID_EDIT_RENAME = 40001;
inline constexpr int ID_EDIT_DELETE = 32771;
inline constexpr int ID_EDIT_SELECT_ALL = 57642;
inline constexpr int ID_EDIT_PROPERTIES = 32781;
inline constexpr int ID_EDIT_COPY = 57634;
inline constexpr int ID_EDIT_CUT = 57635;
inline constexpr int ID_EDIT_PASTE = 57637;
inline constexpr int ID_EDIT_UNDO = 57643;

// View menu.
inline constexpr int ID_VIEW_TOOLBAR = 59392;
inline constexpr int ID_VIEW_STATUS_BAR = 59393;
inline constexpr int ID_VIEW_ALIASES = 32776;
inline constexpr int ID_VIEW_REFRESH = 32818;

// Options menu.
inline constexpr int ID_OPTIONS_CHANGE_PASSWORD = 32852;

// Help menu, help topics and web pages.
inline constexpr int ID_HELP_FINDER = 57667; // "&Contents"
inline constexpr int ID_HELP_INDEX = 57666;
inline constexpr int ID_HELP_USING = 57668;
inline constexpr int ID_CONTEXT_HELP = 57669;
inline constexpr int ID_HELP = 57670;
inline constexpr int ID_DEFAULT_HELP = 57671;
inline constexpr int ID_APP_ABOUT = 57664;
inline constexpr int ID_HELP_QUICKSTART = 32844;
inline constexpr int ID_HELP_TECH_SUPPORT = 32845;
inline constexpr int ID_HELP_SHORT_LIST = 32846;
inline constexpr int ID_HELP_CLIENT = 32847;
inline constexpr int ID_HELP_MASTER = 32848;
inline constexpr int ID_HELP_CONFIG_TOOL = 32849;
inline constexpr int ID_WEB_HOME_PAGE = 32841;
inline constexpr int ID_WEB_SUPPORT = 32842;
inline constexpr int ID_WEB_FAQ = 32843;

// Pane switching.
inline constexpr int ID_NEXT_PANE = 57680;
inline constexpr int ID_PREV_PANE = 57681;

// Help-system command: show the topic with this key.
inline constexpr int HELP_KEY = 0x101;
inline constexpr int HELP_CONTEXT = 0x001;
inline constexpr int HELP_FINDER = 0x00B;

// Control numbers from this value up to kLastContextHelpId carry context help.
inline constexpr int kFirstContextHelpId = 1000;
inline constexpr int kLastContextHelpId = 32767;

// Dialogs.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_ALIASES = 130;
inline constexpr int IDD_ALIAS_EDIT = 134;
inline constexpr int IDD_CHANGE_PASSWORD = 193;
inline constexpr int IDD_PASSWORD = 195;

// Standard buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// About box.
inline constexpr int IDC_VERSION = 1135;

// Alias window and alias edit dialog.
inline constexpr int IDC_ALIAS_LIST = 1071;
inline constexpr int IDC_ALIAS_ADD = 1001;
inline constexpr int IDC_ALIAS_REMOVE = 1002;
inline constexpr int IDC_ALIAS_EDIT = 1074;
inline constexpr int IDC_ALIAS_LABEL = 1003;

// Password dialogs.
inline constexpr int IDC_PASSWORD = 1008;
inline constexpr int IDC_NEW_PASSWORD = 1009;
inline constexpr int IDC_CONFIRM_PASSWORD = 1010;
inline constexpr int IDC_OLD_PASSWORD_LABEL = 1151;
inline constexpr int IDI_PASSWORD = 194;

// Computer list: popups 135 (set) and 141 (job) and their commands.
inline constexpr int IDR_COMPUTER_SET_POPUP = 135;
inline constexpr int IDR_COMPUTER_JOB_POPUP = 141;
inline constexpr int ID_ALIAS_AUTO = 32789;
inline constexpr int ID_ALIAS_FIRST = 32790; // popup alias entries 32790..32815
inline constexpr int ID_ALIAS_LAST = 32815;
inline constexpr int ID_ALIAS_CLEAR = 32816;
inline constexpr int ID_ALIAS_PICK_LIST = 32817;
inline constexpr int ID_CLEAR_STATUS = 32819;
inline constexpr int ID_CURRENT_STATUS = 32829;
inline constexpr int ID_REBOOT = 32850;
inline constexpr int ID_EXECUTE_COMMAND = 32851;
// Wake-on-LAN magic packets to the chosen computers of a job.
inline constexpr int ID_WAKE = 32852;

// Computer Properties, dialog 155.
inline constexpr int IDD_COMPUTER_PROPERTIES = 155;
inline constexpr int IDC_COMP_ALIAS = 1124;
inline constexpr int IDC_COMP_NAME = 1119;
inline constexpr int IDC_COMP_ADDRESS = 1120;
inline constexpr int IDC_COMP_HOSTNAME = 1121;
inline constexpr int IDC_COMP_USER = 1100;
inline constexpr int IDC_COMP_COMPANY = 1101;
inline constexpr int IDC_COMP_PRODUCT_ID = 1123;

// Current status, dialog 113.
inline constexpr int IDD_CURRENT_STATUS = 113;
inline constexpr int IDC_STAT_PART_NUMBER = 1141;
inline constexpr int IDC_STAT_PART_TYPE = 1142;
inline constexpr int IDC_STAT_PART_SIZE = 1143;
inline constexpr int IDC_STAT_PART_BAR = 1118;
inline constexpr int IDC_STAT_PART_TEXT = 1144;
inline constexpr int IDC_STAT_TOTAL_BAR = 1119;
inline constexpr int IDC_STAT_TOTAL_TEXT = 1145;
inline constexpr int IDC_STAT_SPEED_BAR = 1120;
inline constexpr int IDC_STAT_SPEED_TEXT = 1146;
inline constexpr int IDC_STAT_LIMIT_CHECK = 1083;
inline constexpr int IDC_STAT_LIMIT_EDIT = 1008;
inline constexpr int IDC_STAT_ABORT = 1057;

// Send Remote Execution Command, dialog 196.
inline constexpr int IDD_EXECUTE_COMMAND = 196;
inline constexpr int IDI_EXECUTE_COMMAND = 198;
inline constexpr int IDC_EXECUTE_COMMAND = 1152;

// Set list: popup "Set Popup" of menu 139 and its own commands.
inline constexpr int IDR_SET_POPUP = 139;
inline constexpr int ID_FILE_CLOSE = 57602;
inline constexpr int ID_ADD_TO_JOB_QUEUE = 32824;

// Job queue view: popup 0 of menu 140 and its own commands.
inline constexpr int IDR_JOB_POPUP = 140;
inline constexpr int ID_JOB_MOVE_UP = 32833;
inline constexpr int ID_JOB_MOVE_DOWN = 32834;
inline constexpr int ID_JOB_HOLD = 32835;
inline constexpr int ID_JOB_RELEASE = 32836;

// Image Selection Properties, dialog 140, with the pictures of bitmap 141.
inline constexpr int IDD_IMAGE_SELECTION = 140;
inline constexpr int IDB_PARTITION_PICTURES = 141;
inline constexpr int IDHELP = 3;
inline constexpr int IDC_IMGSEL_FILENAME = 1015;
inline constexpr int IDC_IMGSEL_MIN_DRIVE = 1148;
inline constexpr int IDC_IMGSEL_ORIG_DRIVE = 1019;
inline constexpr int IDC_IMGSEL_PARTITIONS = 1014;
inline constexpr int IDC_IMGSEL_FIXED_RADIO = 1136;
inline constexpr int IDC_IMGSEL_PERCENT_RADIO = 1137;
inline constexpr int IDC_IMGSEL_FIXED_SIZE = 1140;
inline constexpr int IDC_IMGSEL_FIXED_SPIN = 1138;
inline constexpr int IDC_IMGSEL_PERCENT = 1009;
inline constexpr int IDC_IMGSEL_PERCENT_SPIN = 1139;
inline constexpr int IDC_IMGSEL_MIN = 1008;
inline constexpr int IDC_IMGSEL_MAX = 1010;
inline constexpr int IDC_IMGSEL_SWITCHES = 1012;

// Pictures.
inline constexpr int IDB_SPLASH = 118;
inline constexpr int IDB_DRAG_MULTI = 501;
inline constexpr int IDB_VIEW_IMAGES = 502;

// Strings.
inline constexpr int IDS_APP_TITLE = 57344;

// The object name a resource number is known by.
inline QString idName(int id) {
    return QString::number(id);
}

} // namespace obrix::res
