// Building the configuration: the files searched, the reading of lines, the
// application's default lines and the command line, in their fixed order.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/config.h"

extern "C" {
// Starts at brief; set_debug_level_from_environment may change it before any file is read.
int ZOZODebugConfig = ZOZO_DEBUG_BRIEF;
}

namespace {

constexpr int kLineLength = 1024; // 1023 characters and the NUL
const char kDefaultHome[] = "/usr/local/VURE";

int real_put_env(char *assignment) { return putenv(assignment); }
int real_run_command(const char *command) { return system(command); }

// Starts with the real functions; ZOZOConfigSetHooks replaces its entries.
ZOZO_CONFIG_HOOKS_ST hooks = {real_run_command, real_put_env, ZOZOTerminate};

// An unset ZOZODEBUGCONFIG keeps the current level. The three known words match
// case-insensitively, and any other value selects warnings.
void set_debug_level_from_environment()
{
    const char *value = getenv("ZOZODEBUGCONFIG");
    if (!value)
        return;
    if (strcasecmp(value, "OFF") == 0)
        ZOZODebugConfig = ZOZO_DEBUG_SILENT;
    else if (strcasecmp(value, "BRIEF") == 0)
        ZOZODebugConfig = ZOZO_DEBUG_BRIEF;
    else if (strcasecmp(value, "VERBOSE") == 0)
        ZOZODebugConfig = ZOZO_DEBUG_VERBOSE;
    else
        ZOZODebugConfig = ZOZO_DEBUG_WARNINGS;
}

// One line of a file or of the application's defaults: keyword and values.
void process_line(char *line, ZOZO_CONFIG_ST *config)
{
    char *cursor = line;
    // NextToken moves cursor past the keyword, and the rest of the line goes to the option as its
    // values; a line with no token is skipped.
    const char *keyword = NextToken(&cursor);
    if (!keyword)
        return;
    ZOZOConfigProcessOption(keyword, ZOZOConfigParseKeyword(keyword), cursor, config);
}

struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};

} // namespace

extern "C" {

// A null table, or a null field in it, falls back to the real function, so passing nullptr
// restores all three.
void ZOZOConfigSetHooks(const ZOZO_CONFIG_HOOKS_ST *replacement)
{
    hooks.run_command =
        replacement && replacement->run_command ? replacement->run_command : real_run_command;
    hooks.put_env = replacement && replacement->put_env ? replacement->put_env : real_put_env;
    hooks.terminate =
        replacement && replacement->terminate ? replacement->terminate : ZOZOTerminate;
}

int ZOZOConfigRunCommand(const char *command) { return hooks.run_command(command); }
int ZOZOConfigPutEnv(char *assignment) { return hooks.put_env(assignment); }
void ZOZOConfigTerminate(int code) { hooks.terminate(code); }

// Returns a stream only for a regular file; a missing path, a directory or a FIFO gives null.
FILE *ZOZOConfigOpenRegularFile(const char *path)
{
    if (!path)
        return nullptr;
    // Non-blocking, so naming a FIFO does not hang before the check.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    // Once the file is known to be regular, blocking mode is restored for the reads.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // On success the stream owns fd; if fdopen fails, fd is closed here.
    FILE *file = fdopen(fd, "r");
    if (!file)
        close(fd);
    return file;
}

// The result is heap memory that the caller frees. With ZOZO_HOME unset, "etc/zozo.config" gives
// "/usr/local/VURE/etc/zozo.config".
char *ZOZOFullPathName(const char *relative)
{
    const char *home = getenv("ZOZO_HOME");
    std::string path = std::string(home ? home : kDefaultHome) + "/" + (relative ? relative : "");
    return strdup(path.c_str());
}

// Returns 1 whenever the file opens, even if it holds no usable line.
int ZOZOLoadConfigurationFile(const char *path, ZOZO_CONFIG_ST *config)
{
    if (!path)
        return 0;
    std::unique_ptr<FILE, FileCloser> file(ZOZOConfigOpenRegularFile(path));
    if (!file)
        return 0;
    if (ZOZODebugConfig >= ZOZO_DEBUG_BRIEF)
        ZOZOFPrintf(stderr, "VURE: Reading configuration file %s\n", path);
    char line[kLineLength];
    // A line longer than 1023 characters is read in pieces, and each piece is parsed as its own
    // line.
    while (fgets(line, sizeof line, file.get())) {
        if (ZOZODebugConfig >= ZOZO_DEBUG_VERBOSE)
            ZOZOFPrintf(stderr, "> %s", line);
        // Only a '#' in the first column marks a comment.
        if (line[0] == '#')
            continue;
        process_line(line, config);
    }
    return 1;
}

// Removes each recognized -keyword value pair from argv and leaves every other argument in place.
void ZOZOConfigProcessCommandLine(int *argc, char **argv, ZOZO_CONFIG_ST *config)
{
    if (!argc || !argv || *argc <= 2)
        return;
    int i = 1;
    // The bound keeps a value after every option, so a keyword in the last position is never
    // consumed.
    while (i < *argc - 1) {
        const char *option = argv[i];
        int code = (option && option[0] == '-') ? ZOZOConfigParseKeyword(option + 1) : 0;
        if (code == 0) {
            ++i;
            continue;
        }
        if (ZOZODebugConfig >= ZOZO_DEBUG_VERBOSE)
            ZOZOFPrintf(stderr, "> %s %s\n", option, argv[i + 1] ? argv[i + 1] : "");
        // The tokenizer writes into the value, so it works on a copy when
        // the caller's argument is absent.
        char empty[1] = "";
        ZOZOConfigProcessOption(option + 1, code, argv[i + 1] ? argv[i + 1] : empty, config);
        // Shifting by two keeps i in place, so the argument that moves into slot i is examined
        // next: prog -key value file becomes prog file with argc 2.
        for (int j = i; j + 2 < *argc; ++j)
            argv[j] = argv[j + 2];
        *argc -= 2;
        argv[*argc] = nullptr;
    }
}

// Sources run in order: defaults, the ZOZO_HOME file, the host file, $HOME/.zozorc, ./.zozorc, the
// application's lines, then the command line. Post-processing and a printout follow.
void ZOZOConfigurationInit(int *argc, char **argv, char **appdefaults, ZOZO_CONFIG_ST *config)
{
    if (!config)
        return;
    set_debug_level_from_environment();
    ZOZOConfigSetDefaults(config);

    bool any_file = false;
    {
        std::unique_ptr<char, decltype(&free)> default_file(ZOZOFullPathName("etc/zozo.config"),
                                                            free);
        if (ZOZOLoadConfigurationFile(default_file.get(), config)) {
            any_file = true;
        } else if (ZOZODebugConfig >= ZOZO_DEBUG_WARNINGS) {
            ZOZOFPrintf(stderr, "\nZOZO WARNING: couldn't read default config file %s\n\n",
                        default_file.get());
        }
    }
    // The extra byte keeps the name terminated even when gethostname fills all 256.
    char host[257] = {0};
    if (gethostname(host, 256) == 0 && host[0]) {
        std::string relative = std::string("etc/") + host + ".config";
        std::unique_ptr<char, decltype(&free)> host_file(ZOZOFullPathName(relative.c_str()), free);
        // The load comes before ||, so it runs even when an earlier file was already found.
        any_file = ZOZOLoadConfigurationFile(host_file.get(), config) || any_file;
    }
    if (const char *home = getenv("HOME"))
        any_file =
            ZOZOLoadConfigurationFile((std::string(home) + "/.zozorc").c_str(), config) || any_file;
    any_file = ZOZOLoadConfigurationFile("./.zozorc", config) || any_file;

    // Simulator options apply only when none of the four files opened, and before the
    // application's lines and arguments.
    if (!any_file) {
        if (ZOZODebugConfig >= ZOZO_DEBUG_VERBOSE)
            ZOZOFPrintf(stderr,
                        "VURE CONFIG: No configuration files found; setting simulator options\n");
        ZOZOConfigSetSimulatorOptions(config);
    }

    if (appdefaults) {
        for (char **entry = appdefaults; *entry; ++entry) {
            if (ZOZODebugConfig >= ZOZO_DEBUG_VERBOSE)
                ZOZOFPrintf(stderr, "> %s\n", *entry);
            // The application's lines may be string literals; parse a copy.
            std::string line(*entry);
            process_line(&line[0], config);
        }
    }

    if (argc && argv)
        ZOZOConfigProcessCommandLine(argc, argv, config);
    ZOZOConfigPostProcess(config);

    // Any level up to brief, silent included, prints the brief form.
    if (ZOZODebugConfig > ZOZO_DEBUG_BRIEF)
        ZOZOPrintConfiguration(config);
    else
        ZOZOPrintConfigurationBrief(config);
    ZOZOFPrintf(stderr, "\n");
}

// Fills zeros for a missing configuration or an out-of-range wall. Otherwise the right eye reads
// slot 1 and any other eye reads slot 0.
void ZOZOGetWallCornersEye(ZOZO_WALL_ID wall, ZOZOID eye, float ll[3], float ul[3], float lr[3])
{
    const ZOZO_CONFIG_ST *config = ZOZOConfig;
    if (!config || wall < 0 || wall >= ZOZO_NUM_WALL_IDS) {
        for (int i = 0; i < 3; ++i)
            ll[i] = ul[i] = lr[i] = 0.0f;
        return;
    }
    const ZOZO_PROJINFO_ST &proj = config->ProjectionData[wall][eye == ZOZO_RIGHT_EYE ? 1 : 0];
    for (int i = 0; i < 3; ++i) {
        ll[i] = proj.lowerleft[i];
        ul[i] = proj.upperleft[i];
        lr[i] = proj.lowerright[i];
    }
}

// Takes the eye from this thread's ZOZOEyeTLS entry. An index outside 0 .. ZOZO_MAX_THREADS - 1
// uses the left eye, and any value other than left counts as right.
void ZOZOGetWallCorners(ZOZO_WALL_ID wall, float ll[3], float ul[3], float lr[3])
{
    int index = ZOZOUniqueIndex();
    ZOZOID eye = (index >= 0 && index < ZOZO_MAX_THREADS) ? ZOZOEyeTLS[index] : ZOZO_LEFT_EYE;
    ZOZOGetWallCornersEye(wall, eye == ZOZO_LEFT_EYE ? ZOZO_LEFT_EYE : ZOZO_RIGHT_EYE, ll, ul, lr);
}

} // extern "C"
