/*
 * Test helpers for the configuration reader. ApplyLine pushes one text line through the keyword
 * parser into a record. ConfigRecordTest installs hooks that store commands, environment
 * assignments and termination codes in static vectors instead of carrying them out. TempDir makes
 * a scratch directory under /tmp for test files. The hooks are captureless lambdas, so they can
 * reach only the static vectors; SetUp clears those vectors before each test.
 */
#include "config_test_util.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

std::vector<std::string> ConfigRecordTest::commands_;
std::vector<std::string> ConfigRecordTest::environment_;
std::vector<int> ConfigRecordTest::terminations_;

void ApplyLine(ZOZO_CONFIG_ST *config, const std::string &line)
{
    // The copy is needed because NextToken advances the cursor and splits the buffer in place,
    // which the caller's const string must not see.
    std::string buffer = line;
    char *cursor = &buffer[0];
    const char *keyword = NextToken(&cursor);
    if (!keyword)
        return;
    ZOZOConfigProcessOption(keyword, ZOZOConfigParseKeyword(keyword), cursor, config);
}

void ConfigRecordTest::SetUp()
{
    commands_.clear();
    environment_.clear();
    terminations_.clear();
    ZOZO_CONFIG_HOOKS_ST hooks;
    hooks.run_command = [](const char *command) {
        commands_.emplace_back(command);
        return 0;
    };
    hooks.put_env = [](char *assignment) {
        environment_.emplace_back(assignment);
        // The hook stores its own copy of the assignment and then frees the string it was handed.
        free(assignment);
        return 0;
    };
    hooks.terminate = [](int code) { terminations_.push_back(code); };
    ZOZOConfigSetHooks(&hooks);
    ZOZODebugConfig = ZOZO_DEBUG_WARNINGS;
    ZOZOConfigSetDefaults(&config_);
}

void ConfigRecordTest::TearDown()
{
    ZOZOConfigFreeStrings(&config_);
    ZOZOConfigSetHooks(nullptr);
    ZOZODebugConfig = ZOZO_DEBUG_BRIEF;
}

std::string ConfigRecordTest::ApplyCapturing(const std::string &line)
{
    ::testing::internal::CaptureStderr();
    Apply(line);
    return ::testing::internal::GetCapturedStderr();
}

TempDir::TempDir()
{
    char pattern[] = "/tmp/zozo-config-test-XXXXXX";
    const char *made = mkdtemp(pattern);
    // If mkdtemp fails, the path falls back to /tmp, and the destructor then leaves that directory
    // alone.
    path_ = made ? made : "/tmp";
}

TempDir::~TempDir()
{
    std::string command = "rm -rf '" + path_ + "'";
    if (path_ != "/tmp" && system(command.c_str()) != 0)
        perror("rm");
}

std::string TempDir::Write(const std::string &name, const std::string &text) const
{
    std::string full = path_ + "/" + name;
    std::string dir = full.substr(0, full.rfind('/'));
    std::string mkdir = "mkdir -p '" + dir + "'";
    if (system(mkdir.c_str()) != 0)
        perror("mkdir");
    std::ofstream(full) << text;
    return full;
}
