// Fuzzes the configuration language: a file, the command line, or the whole
// start-up order with application lines, followed by post-processing, the
// printouts and the pipe layout built from the result.
//
// The first input byte picks the entry point; the rest is the text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/pipes.h"
#include "core/runtime.h"

namespace {

struct Terminated : std::runtime_error {
    Terminated() : std::runtime_error("terminate") {}
};

std::string scratch_file;

void build_pipes(ZOZO_CONFIG_ST *config)
{
    static _ZOZOdispdata disp;
    static ZOZO_ST zozo;
    zozo.config = config;
    zozo.disp = &disp;
    ZOZOGetStereoFlag(&zozo);
    ZOZOInitPipes(&zozo);
    ZOZOFreePipes(&disp);
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // No search place may hold a real file. The working directory stays
    // (libFuzzer reads the corpus named on the command line from it), so it
    // must hold no ./.zozorc of its own.
    setenv("ZOZO_HOME", "/nonexistent-zozo-home", 1);
    setenv("HOME", "/nonexistent-zozo-user", 1);
    unsetenv("ZOZODEBUGCONFIG");
    if (access(".zozorc", F_OK) == 0) {
        fprintf(stderr, "config_fuzz: this directory holds a .zozorc, which every input would "
                        "read; run the fuzzer from another one (the checkout's root)\n");
        exit(2);
    }
    ZOZO_CONFIG_HOOKS_ST hooks;
    hooks.run_command = [](const char *) { return 0; };
    hooks.put_env = [](char *assignment) {
        free(assignment);
        return 0;
    };
    hooks.terminate = [](int) { throw Terminated(); };
    ZOZOConfigSetHooks(&hooks);
    scratch_file = "/tmp/zozo-config-fuzz-" + std::to_string(getpid()) + ".config";
    for (int i = 0; i < ZOZO_MAX_THREADS; ++i) {
        ZOZONearTLS[i] = 0.1f;
        ZOZOFarTLS[i] = 100.0f;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0] % 3;
    ZOZODebugConfig = (data[0] / 3) % 4;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    static ZOZO_CONFIG_ST config;
    try {
        if (mode == 0) {
            ZOZOConfigSetDefaults(&config);
            if (FILE *file = fopen(scratch_file.c_str(), "w")) {
                fwrite(text.data(), 1, text.size(), file);
                fclose(file);
                ZOZOLoadConfigurationFile(scratch_file.c_str(), &config);
            }
            ZOZOConfigPostProcess(&config);
            ZOZOPrintConfiguration(&config);
        } else if (mode == 1) {
            ZOZOConfigSetDefaults(&config);
            std::vector<std::string> args = split_lines(text);
            std::vector<char *> argv;
            for (std::string &arg : args)
                argv.push_back(&arg[0]);
            argv.push_back(nullptr);
            int argc = static_cast<int>(args.size());
            ZOZOConfigProcessCommandLine(&argc, argv.data(), &config);
            if (argc < 0 || argc > static_cast<int>(args.size()) || argv[argc] != nullptr)
                abort();
            ZOZOConfigPostProcess(&config);
            ZOZOPrintConfigurationBrief(&config);
        } else {
            std::vector<std::string> lines = split_lines(text);
            std::vector<char *> defaults;
            for (std::string &line : lines)
                defaults.push_back(&line[0]);
            defaults.push_back(nullptr);
            ZOZOConfigurationInit(nullptr, nullptr, defaults.data(), &config);
        }
        build_pipes(&config);
    } catch (const Terminated &) {
        // An unknown wall in a walls line ends the program by design.
    }
    ZOZOConfigFreeStrings(&config);
    for (int i = 0; i < ZOZO_MAX_THREADS; ++i) {
        ZOZONearTLS[i] = 0.1f;
        ZOZOFarTLS[i] = 100.0f;
    }
    return 0;
}
