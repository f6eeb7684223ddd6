// Name tables of the configuration language and the lookups on them.
#include <strings.h>

#include "config/config.h"

// Lookups go through first-match order, so aliases that should print as a
// value's name come first.
const ZOZO_CONFIG_NAME_ST ZOZOWallNames[] = {
    {"front", ZOZO_FRONT_WALL},
    {"left", ZOZO_LEFT_WALL},
    {"right", ZOZO_RIGHT_WALL},
    {"floor", ZOZO_FLOOR_WALL},
    {"back", ZOZO_BACK_WALL},
    {"ceiling", ZOZO_CEILING_WALL},
    {"simulator", ZOZO_SIMULATOR_WALL},
    {"simulator1", ZOZO_SIMULATOR1_WALL},
    {"simulator2", ZOZO_SIMULATOR2_WALL},
    {"screen0", ZOZO_SCREEN0_WALL},
    {"screen1", ZOZO_SCREEN1_WALL},
    {"screen2", ZOZO_SCREEN2_WALL},
    {"screen3", ZOZO_SCREEN3_WALL},
    {"screen4", ZOZO_SCREEN4_WALL},
    {"screen5", ZOZO_SCREEN5_WALL},
    {"screen6", ZOZO_SCREEN6_WALL},
    {"screen7", ZOZO_SCREEN7_WALL},
    {"screen8", ZOZO_SCREEN8_WALL},
    {"screen9", ZOZO_SCREEN9_WALL},
    {"screen10", ZOZO_SCREEN10_WALL},
    {"screen11", ZOZO_SCREEN11_WALL},
    {"screen12", ZOZO_SCREEN12_WALL},
    {"screen13", ZOZO_SCREEN13_WALL},
    {"screen14", ZOZO_SCREEN14_WALL},
    {"screen15", ZOZO_SCREEN15_WALL},
    {"screen16", ZOZO_SCREEN16_WALL},
    {"screen17", ZOZO_SCREEN17_WALL},
    {"screen18", ZOZO_SCREEN18_WALL},
    {"screen19", ZOZO_SCREEN19_WALL},
    {"screen20", ZOZO_SCREEN20_WALL},
    {"screen21", ZOZO_SCREEN21_WALL},
    {"screen22", ZOZO_SCREEN22_WALL},
    {"screen23", ZOZO_SCREEN23_WALL},
    {"screen24", ZOZO_SCREEN24_WALL},
    {"screen25", ZOZO_SCREEN25_WALL},
    {"screen26", ZOZO_SCREEN26_WALL},
    {"screen27", ZOZO_SCREEN27_WALL},
    {"screen28", ZOZO_SCREEN28_WALL},
    {"screen29", ZOZO_SCREEN29_WALL},
    {"screen30", ZOZO_SCREEN30_WALL},
    {"screen31", ZOZO_SCREEN31_WALL},
    {"desk", ZOZO_SCREEN7_WALL},
    {"zozodesk", ZOZO_SCREEN7_WALL},
    {"bogus", ZOZO_BOGUS_WALL},
    {nullptr, 0},
};

// Tracker types by name. "none" gives ZOZO_NULL, and "bird" and "ascension" are aliases placed
// after "birds", so ZOZO_BIRDS_TRACKER prints back through ZOZODebugConfigKeyword as "birds".
const ZOZO_CONFIG_NAME_ST ZOZOTrackerNames[] = {
    {"none", ZOZO_NULL},
    {"birds", ZOZO_BIRDS_TRACKER},
    {"bird", ZOZO_BIRDS_TRACKER},
    {"ascension", ZOZO_BIRDS_TRACKER},
    {"logitech", ZOZO_LOGITECH_TRACKER},
    {"mouse", ZOZO_MOUSE_TRACKER},
    {"simulator", ZOZO_SIMULATOR_TRACKER},
    {"spaceball", ZOZO_SPACEBALL_TRACKER},
    {"spacepad", ZOZO_SPACEPAD_TRACKER},
    {"boom", ZOZO_BOOM_TRACKER},
    {"daemon", ZOZO_DAEMON_TRACKER},
    {"scramnet", ZOZO_SCRAMNET_TRACKER},
    {nullptr, 0},
};

// Terminal speed codes as the Linux termios B-constants define them.
const ZOZO_CONFIG_NAME_ST ZOZOBaudNames[] = {
    {"19200", 14}, {"9600", 13},  {"4800", 12},    {"2400", 11},
    {"1200", 9},   {"38400", 15}, {"57600", 4097}, {nullptr, 0},
};

// "stereo96" reads as ZOZO_STEREO just like "stereo". Because "stereo" comes first, the mode
// always prints back as "stereo".
const ZOZO_CONFIG_NAME_ST ZOZODisplayModeNames[] = {
    {"mono", ZOZO_MONO},
    {"stereo", ZOZO_STEREO},
    {"stereo96", ZOZO_STEREO},
    {nullptr, 0},
};

// Controller types. Names match regardless of case, so "Mouse" or "MOUSE" in a configuration also
// gives ZOZO_MOUSE_CONTROLLER.
const ZOZO_CONFIG_NAME_ST ZOZOControllerNames[] = {
    {"none", ZOZO_NULL},
    {"mouse", ZOZO_MOUSE_CONTROLLER},
    {"pc", ZOZO_PC_CONTROLLER},
    {"simulator", ZOZO_SIMULATOR_CONTROLLER},
    {"logitech", ZOZO_LOGITECH_CONTROLLER},
    {"custom", ZOZO_CUSTOM_CONTROLLER},
    {"daemon", ZOZO_DAEMON_CONTROLLER},
    {"scramnet", ZOZO_SCRAMNET_CONTROLLER},
    {nullptr, 0},
};

// Unit words for settings that name a unit on their own. Besides the label forms it accepts
// "english" for feet and "metric" for meters. The plural comes first in each group, so the plural
// is the form printed back.
const ZOZO_CONFIG_NAME_ST ZOZOUnitNames[] = {
    {"feet", ZOZO_FEET},
    {"foot", ZOZO_FEET},
    {"ft", ZOZO_FEET},
    {"english", ZOZO_FEET},
    {"inches", ZOZO_INCHES},
    {"inch", ZOZO_INCHES},
    {"in", ZOZO_INCHES},
    {"meters", ZOZO_METERS},
    {"meter", ZOZO_METERS},
    {"m", ZOZO_METERS},
    {"metric", ZOZO_METERS},
    {"centimeters", ZOZO_CENTIMETERS},
    {"centimeter", ZOZO_CENTIMETERS},
    {"cm", ZOZO_CENTIMETERS},
    {"millimeters", ZOZO_MILLIMETERS},
    {"millimeter", ZOZO_MILLIMETERS},
    {"mm", ZOZO_MILLIMETERS},
    {nullptr, 0},
};

// The labels that may follow a number or a vector; the value readers use this table to spot a
// label and to pick its factor to feet. "english" and "metric" are absent, so in "2 metric" a
// single measure treats the word as an unknown label and keeps 2, while in a vector the word is
// read as a malformed number (0, with a warning).
const ZOZO_CONFIG_NAME_ST ZOZOUnitLabelNames[] = {
    {"feet", ZOZO_FEET},
    {"foot", ZOZO_FEET},
    {"ft", ZOZO_FEET},
    {"inches", ZOZO_INCHES},
    {"inch", ZOZO_INCHES},
    {"in", ZOZO_INCHES},
    {"meters", ZOZO_METERS},
    {"meter", ZOZO_METERS},
    {"m", ZOZO_METERS},
    {"centimeters", ZOZO_CENTIMETERS},
    {"centimeter", ZOZO_CENTIMETERS},
    {"cm", ZOZO_CENTIMETERS},
    {"millimeters", ZOZO_MILLIMETERS},
    {"millimeter", ZOZO_MILLIMETERS},
    {"mm", ZOZO_MILLIMETERS},
    {nullptr, 0},
};

// "back" is an alias of "aft", so ZOZO_AFT_HEMI prints as "aft".
const ZOZO_CONFIG_NAME_ST ZOZOHemisphereNames[] = {
    {"front", ZOZO_FRONT_HEMI}, {"left", ZOZO_LEFT_HEMI},
    {"right", ZOZO_RIGHT_HEMI}, {"aft", ZOZO_AFT_HEMI},
    {"back", ZOZO_AFT_HEMI},    {"upper", ZOZO_UPPER_HEMI},
    {"lower", ZOZO_LOWER_HEMI}, {nullptr, 0},
};

// "n" is a short form of "none", and "tcpip" and "udpip" are long forms of "tcp" and "udp". In
// each pair the first name listed is the one printed back.
const ZOZO_CONFIG_NAME_ST ZOZODistributionNames[] = {
    {"none", ZOZO_NULL},
    {"n", ZOZO_NULL},
    {"tcp", ZOZO_DIST_TCP},
    {"tcpip", ZOZO_DIST_TCP},
    {"udp", ZOZO_DIST_UDP},
    {"udpip", ZOZO_DIST_UDP},
    {"scramnet", ZOZO_DIST_SCRAMNET},
    {nullptr, 0},
};

// "*" means both eyes, the same as "both", and prints back as "both".
const ZOZO_CONFIG_NAME_ST ZOZOEyeNames[] = {
    {"left", ZOZO_LEFT_EYE},
    {"right", ZOZO_RIGHT_EYE},
    {"both", ZOZO_BOTH_EYES},
    {"*", ZOZO_BOTH_EYES},
    {nullptr, 0},
};

// "y" selects multicast and "n" selects none, so a yes/no answer also works here. These values
// print back as "mcast" and "none".
const ZOZO_CONFIG_NAME_ST ZOZONetworkNames[] = {
    {"mcast", ZOZO_NET_MCAST}, {"y", ZOZO_NET_MCAST}, {"tcp", ZOZO_NET_TCP},
    {"tcpip", ZOZO_NET_TCP},   {"udp", ZOZO_NET_UDP}, {"udpip", ZOZO_NET_UDP},
    {"none", ZOZO_NULL},       {"n", ZOZO_NULL},      {nullptr, 0},
};

// Numbers and yes/no also read as sync types: "1" and "y" give type 1, "2" gives type 2, and "n"
// gives ZOZO_NULL. Printing gives "type1", "type2" and "n".
const ZOZO_CONFIG_NAME_ST ZOZOBirdSyncNames[] = {
    {"type1", ZOZO_BIRDS_SYNC1},
    {"type2", ZOZO_BIRDS_SYNC2},
    {"1", ZOZO_BIRDS_SYNC1},
    {"2", ZOZO_BIRDS_SYNC2},
    {"y", ZOZO_BIRDS_SYNC1},
    {"n", ZOZO_NULL},
    {nullptr, 0},
};

// Two projection kinds. Any other word reads as -1 through ZOZOConfigLookupName.
const ZOZO_CONFIG_NAME_ST ZOZOProjectionTypeNames[] = {
    {"wall", ZOZO_WALL_PROJECTION},
    {"hmd", ZOZO_HMD_PROJECTION},
    {nullptr, 0},
};

// MOUSE1..3 follow the old IRIS GL numbering: button 1 is the right one.
const ZOZO_CONFIG_NAME_ST ZOZODeviceNames[] = {
    {"AKEY", ZOZO_AKEY},
    {"BKEY", ZOZO_BKEY},
    {"CKEY", ZOZO_CKEY},
    {"DKEY", ZOZO_DKEY},
    {"EKEY", ZOZO_EKEY},
    {"FKEY", ZOZO_FKEY},
    {"GKEY", ZOZO_GKEY},
    {"HKEY", ZOZO_HKEY},
    {"IKEY", ZOZO_IKEY},
    {"JKEY", ZOZO_JKEY},
    {"KKEY", ZOZO_KKEY},
    {"LKEY", ZOZO_LKEY},
    {"MKEY", ZOZO_MKEY},
    {"NKEY", ZOZO_NKEY},
    {"OKEY", ZOZO_OKEY},
    {"PKEY", ZOZO_PKEY},
    {"QKEY", ZOZO_QKEY},
    {"RKEY", ZOZO_RKEY},
    {"SKEY", ZOZO_SKEY},
    {"TKEY", ZOZO_TKEY},
    {"UKEY", ZOZO_UKEY},
    {"VKEY", ZOZO_VKEY},
    {"WKEY", ZOZO_WKEY},
    {"XKEY", ZOZO_XKEY},
    {"YKEY", ZOZO_YKEY},
    {"ZKEY", ZOZO_ZKEY},
    {"ZEROKEY", ZOZO_ZEROKEY},
    {"ONEKEY", ZOZO_ONEKEY},
    {"TWOKEY", ZOZO_TWOKEY},
    {"THREEKEY", ZOZO_THREEKEY},
    {"FOURKEY", ZOZO_FOURKEY},
    {"FIVEKEY", ZOZO_FIVEKEY},
    {"SIXKEY", ZOZO_SIXKEY},
    {"SEVENKEY", ZOZO_SEVENKEY},
    {"EIGHTKEY", ZOZO_EIGHTKEY},
    {"NINEKEY", ZOZO_NINEKEY},
    {"BREAKKEY", ZOZO_BREAKKEY},
    {"CTRLKEY", ZOZO_CTRLKEY},
    {"LEFTCTRLKEY", ZOZO_LEFTCTRLKEY},
    {"CAPSLOCKKEY", ZOZO_CAPSLOCKKEY},
    {"RIGHTSHIFTKEY", ZOZO_RIGHTSHIFTKEY},
    {"LEFTSHIFTKEY", ZOZO_LEFTSHIFTKEY},
    {"NOSCRLKEY", ZOZO_NOSCRLKEY},
    {"ESCKEY", ZOZO_ESCKEY},
    {"TABKEY", ZOZO_TABKEY},
    {"RETKEY", ZOZO_RETKEY},
    {"SPACEKEY", ZOZO_SPACEKEY},
    {"LINEFEEDKEY", ZOZO_LINEFEEDKEY},
    {"BACKSPACEKEY", ZOZO_BACKSPACEKEY},
    {"DELKEY", ZOZO_DELKEY},
    {"SEMICOLONKEY", ZOZO_SEMICOLONKEY},
    {"PERIODKEY", ZOZO_PERIODKEY},
    {"COMMAKEY", ZOZO_COMMAKEY},
    {"QUOTEKEY", ZOZO_QUOTEKEY},
    {"ACCENTGRAVEKEY", ZOZO_ACCENTGRAVEKEY},
    {"MINUSKEY", ZOZO_MINUSKEY},
    {"VIRGULEKEY", ZOZO_VIRGULEKEY},
    {"BACKSLASHKEY", ZOZO_BACKSLASHKEY},
    {"EQUALKEY", ZOZO_EQUALKEY},
    {"LEFTBRACKETKEY", ZOZO_LEFTBRACKETKEY},
    {"RIGHTBRACKETKEY", ZOZO_RIGHTBRACKETKEY},
    {"LEFTARROWKEY", ZOZO_LEFTARROWKEY},
    {"DOWNARROWKEY", ZOZO_DOWNARROWKEY},
    {"RIGHTARROWKEY", ZOZO_RIGHTARROWKEY},
    {"UPARROWKEY", ZOZO_UPARROWKEY},
    {"PAD0", ZOZO_PAD0},
    {"PAD1", ZOZO_PAD1},
    {"PAD2", ZOZO_PAD2},
    {"PAD3", ZOZO_PAD3},
    {"PAD4", ZOZO_PAD4},
    {"PAD5", ZOZO_PAD5},
    {"PAD6", ZOZO_PAD6},
    {"PAD7", ZOZO_PAD7},
    {"PAD8", ZOZO_PAD8},
    {"PAD9", ZOZO_PAD9},
    {"PADPF1", ZOZO_PADPF1},
    {"PADPF2", ZOZO_PADPF2},
    {"PADPF3", ZOZO_PADPF3},
    {"PADPF4", ZOZO_PADPF4},
    {"PADPERIOD", ZOZO_PADPERIOD},
    {"PADMINUS", ZOZO_PADMINUS},
    {"PADCOMMA", ZOZO_PADCOMMA},
    {"PADENTER", ZOZO_PADENTER},
    {"LEFTALTKEY", ZOZO_LEFTALTKEY},
    {"RIGHTALTKEY", ZOZO_RIGHTALTKEY},
    {"RIGHTCTRLKEY", ZOZO_RIGHTCTRLKEY},
    {"F1KEY", ZOZO_F1KEY},
    {"F2KEY", ZOZO_F2KEY},
    {"F3KEY", ZOZO_F3KEY},
    {"F4KEY", ZOZO_F4KEY},
    {"F5KEY", ZOZO_F5KEY},
    {"F6KEY", ZOZO_F6KEY},
    {"F7KEY", ZOZO_F7KEY},
    {"F8KEY", ZOZO_F8KEY},
    {"F9KEY", ZOZO_F9KEY},
    {"F10KEY", ZOZO_F10KEY},
    {"F11KEY", ZOZO_F11KEY},
    {"F12KEY", ZOZO_F12KEY},
    {"PRINTSCREENKEY", ZOZO_PRINTSCREENKEY},
    {"SCROLLLOCKKEY", ZOZO_SCROLLLOCKKEY},
    {"PAUSEKEY", ZOZO_PAUSEKEY},
    {"INSERTKEY", ZOZO_INSERTKEY},
    {"HOMEKEY", ZOZO_HOMEKEY},
    {"PAGEUPKEY", ZOZO_PAGEUPKEY},
    {"ENDKEY", ZOZO_ENDKEY},
    {"PAGEDOWNKEY", ZOZO_PAGEDOWNKEY},
    {"NUMLOCKKEY", ZOZO_NUMLOCKKEY},
    {"PADVIRGULEKEY", ZOZO_PADVIRGULEKEY},
    {"PADASTERKEY", ZOZO_PADASTERKEY},
    {"PADPLUSKEY", ZOZO_PADPLUSKEY},
    {"LEFTMOUSE", ZOZO_LEFTMOUSE},
    {"MIDDLEMOUSE", ZOZO_MIDDLEMOUSE},
    {"RIGHTMOUSE", ZOZO_RIGHTMOUSE},
    {"MOUSEX", ZOZO_MOUSEX},
    {"MOUSEY", ZOZO_MOUSEY},
    {"MOUSEWINX", ZOZO_MOUSEWINX},
    {"MOUSEWINY", ZOZO_MOUSEWINY},
    {"DIAL0", ZOZO_DIAL0},
    {"DIAL1", ZOZO_DIAL1},
    {"DIAL2", ZOZO_DIAL2},
    {"DIAL3", ZOZO_DIAL3},
    {"DIAL4", ZOZO_DIAL4},
    {"DIAL5", ZOZO_DIAL5},
    {"DIAL6", ZOZO_DIAL6},
    {"DIAL7", ZOZO_DIAL7},
    {"DIAL8", ZOZO_DIAL8},
    {"BUT110", ZOZO_BUT110},
    {"BUT111", ZOZO_BUT111},
    {"BUT112", ZOZO_BUT112},
    {"BUT113", ZOZO_BUT113},
    {"BUT114", ZOZO_BUT114},
    {"BUT115", ZOZO_BUT115},
    {"BUT116", ZOZO_BUT116},
    {"BUT117", ZOZO_BUT117},
    {"BUT118", ZOZO_BUT118},
    {"BUT119", ZOZO_BUT119},
    {"BUT120", ZOZO_BUT120},
    {"BUT121", ZOZO_BUT121},
    {"BUT122", ZOZO_BUT122},
    {"BUT123", ZOZO_BUT123},
    {"BUT124", ZOZO_BUT124},
    {"BUT125", ZOZO_BUT125},
    {"BUT126", ZOZO_BUT126},
    {"BUT127", ZOZO_BUT127},
    {"BUT128", ZOZO_BUT128},
    {"BUT129", ZOZO_BUT129},
    {"BUT130", ZOZO_BUT130},
    {"BUT131", ZOZO_BUT131},
    {"BUT132", ZOZO_BUT132},
    {"BUT133", ZOZO_BUT133},
    {"BUT134", ZOZO_BUT134},
    {"BUT135", ZOZO_BUT135},
    {"BUT136", ZOZO_BUT136},
    {"BUT137", ZOZO_BUT137},
    {"BUT138", ZOZO_BUT138},
    {"BUT139", ZOZO_BUT139},
    {"BUT140", ZOZO_BUT140},
    {"BUT141", ZOZO_BUT141},
    {"SBPICK", ZOZO_SBPICK},
    {"SBBUT1", ZOZO_SBBUT1},
    {"SBBUT2", ZOZO_SBBUT2},
    {"SBBUT3", ZOZO_SBBUT3},
    {"SBBUT4", ZOZO_SBBUT4},
    {"SBBUT5", ZOZO_SBBUT5},
    {"SBBUT6", ZOZO_SBBUT6},
    {"SBBUT7", ZOZO_SBBUT7},
    {"SBBUT8", ZOZO_SBBUT8},
    {"SBTX", ZOZO_SBTX},
    {"SBTY", ZOZO_SBTY},
    {"SBTZ", ZOZO_SBTZ},
    {"SBRX", ZOZO_SBRX},
    {"SBRY", ZOZO_SBRY},
    {"SBRZ", ZOZO_SBRZ},
    {"SBPERIOD", ZOZO_SBPERIOD},
    {"MOUSE1", ZOZO_RIGHTMOUSE},
    {"MOUSE2", ZOZO_MIDDLEMOUSE},
    {"MOUSE3", ZOZO_LEFTMOUSE},
    {"SW0", ZOZO_BUT110},
    {"SW1", ZOZO_BUT111},
    {"SW2", ZOZO_BUT112},
    {"SW3", ZOZO_BUT113},
    {"SW4", ZOZO_BUT114},
    {"SW5", ZOZO_BUT115},
    {"SW6", ZOZO_BUT116},
    {"SW7", ZOZO_BUT117},
    {"SW8", ZOZO_BUT118},
    {"SW9", ZOZO_BUT119},
    {"SW10", ZOZO_BUT120},
    {"SW11", ZOZO_BUT121},
    {"SW12", ZOZO_BUT122},
    {"SW13", ZOZO_BUT123},
    {"SW14", ZOZO_BUT124},
    {"SW15", ZOZO_BUT125},
    {"SW16", ZOZO_BUT126},
    {"SW17", ZOZO_BUT127},
    {"SW18", ZOZO_BUT128},
    {"SW19", ZOZO_BUT129},
    {"SW20", ZOZO_BUT130},
    {"SW21", ZOZO_BUT131},
    {"SW22", ZOZO_BUT132},
    {"SW23", ZOZO_BUT133},
    {"SW24", ZOZO_BUT134},
    {"SW25", ZOZO_BUT135},
    {"SW26", ZOZO_BUT136},
    {"SW27", ZOZO_BUT137},
    {"SW28", ZOZO_BUT138},
    {"SW29", ZOZO_BUT139},
    {"SW30", ZOZO_BUT140},
    {"SW31", ZOZO_BUT141},
    {nullptr, 0},
};

// Forward lookup. It walks the table up to its nullptr-named terminator and returns the value of
// the first entry whose name equals word, ignoring case through strcasecmp. So "AKEY" and "akey"
// give the same device, and duplicate names resolve to the earliest entry.
int ZOZOConfigLookupName(const char *word, const ZOZO_CONFIG_NAME_ST *table)
{
    // A null word, as NextToken returns at the end of a line, or a null table counts as "not
    // found" rather than being dereferenced.
    if (!word || !table)
        return -1;
    // The loop stops only at the entry with a null name, so every table must end with one; the
    // {nullptr, 0} rows above serve that purpose.
    for (const ZOZO_CONFIG_NAME_ST *entry = table; entry->name; ++entry) {
        // Only whole words match. "screen" does not match "screen0", and "mouse" matches nothing
        // in ZOZODeviceNames, whose mouse entries are "LEFTMOUSE", "MOUSEX", "MOUSE1" and so on.
        if (strcasecmp(entry->name, word) == 0)
            return entry->value;
    }
    // -1 is the only failure value, so an entry whose value is -1 could not be told apart from a
    // miss.
    return -1;
}

// Maps device names to ZOZODevice. For example, "MOUSE1" gives ZOZO_RIGHTMOUSE and "sw3" gives
// ZOZO_BUT113, through the aliases at the end of ZOZODeviceNames.
ZOZODevice ZOZOConfigLookupDevice(const char *word)
{
    int value = ZOZOConfigLookupName(word, ZOZODeviceNames);
    // Any miss, including a null word, becomes ZOZO_NULLDEVICE instead of a cast of -1.
    return value < 0 ? ZOZO_NULLDEVICE : static_cast<ZOZODevice>(value);
}

// Reverse lookup: it returns the first name, in table order, whose value matches. For
// ZOZO_SCREEN7_WALL this gives "screen7", not "desk" or "zozodesk", and ZOZO_RIGHTMOUSE gives
// "RIGHTMOUSE", not "MOUSE1".
const char *ZOZODebugConfigKeyword(int value, const ZOZO_CONFIG_NAME_ST *table)
{
    // Unlike the forward lookup, this checks the table pointer in the loop condition, so a null
    // table falls through to "bogus".
    for (const ZOZO_CONFIG_NAME_ST *entry = table; entry && entry->name; ++entry) {
        if (entry->value == value)
            return entry->name;
    }
    // An unmatched value yields "bogus". In the wall table this is also the name of
    // ZOZO_BOGUS_WALL, so an unknown wall and the bogus wall print alike.
    return "bogus";
}

// Prints flags in the form ZOZOConfigGetFlag reads: "n" reads back as 0, and "y", like any word
// not starting with n or N, reads back as 1.
const char *ZOZODebugConfigBoolean(int value) { return value ? "y" : "n"; }

const char *ZOZOWallName(ZOZO_WALL_ID wall)
{
    // A wall value with no entry in ZOZOWallNames prints as "bogus". Aliased walls print under
    // their first name.
    return ZOZODebugConfigKeyword(static_cast<int>(wall), ZOZOWallNames);
}

// Maps a wall name to its ID. "desk" and "zozodesk" both give ZOZO_SCREEN7_WALL.
ZOZO_WALL_ID ZOZOWallID(const char *name)
{
    int value = ZOZOConfigLookupName(name, ZOZOWallNames);
    // An unknown or null name gives ZOZO_BOGUS_WALL, the same result as the word "bogus". Callers
    // therefore test for that ID, not for -1.
    return value < 0 ? ZOZO_BOGUS_WALL : static_cast<ZOZO_WALL_ID>(value);
}
