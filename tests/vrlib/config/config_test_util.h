// Helpers shared by the configuration tests.
#ifndef ZOZO_TESTS_CONFIG_TEST_UTIL_H
#define ZOZO_TESTS_CONFIG_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"

// Applies one configuration line the way the file reader does.
void ApplyLine(ZOZO_CONFIG_ST *config, const std::string &line);

// A defaults-filled record, its strings freed afterwards; side effects of the
// language (exec, putenv, terminate) are recorded instead of done.
class ConfigRecordTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    void Apply(const std::string &line) { ApplyLine(&config_, line); }
    // Runs line with stderr captured; returns what was printed.
    std::string ApplyCapturing(const std::string &line);

    ZOZO_CONFIG_ST config_{};
    static std::vector<std::string> commands_;
    static std::vector<std::string> environment_;
    static std::vector<int> terminations_;
};

// A scratch directory removed with its contents at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string Write(const std::string &name, const std::string &text) const;

  private:
    std::string path_;
};

#endif
