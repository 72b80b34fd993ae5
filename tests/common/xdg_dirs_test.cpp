#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>

#include "XdgDirs.h"

namespace {

// Null: the variable is unset.
struct Case {
    const char* what;
    const char* home;
    const char* state_home;
    const char* cache_home;
    std::string system_log;
    std::string user_log;
    std::string cache;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

void SetOrUnset(const char* name, const char* value) {
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

class XdgDirsTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
        }
    }
    void TearDown() override {
        for (const char* name : {"HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            const auto it = saved_.find(name);
            SetOrUnset(name, it == saved_.end() ? nullptr : it->second.c_str());
        }
    }

private:
    std::map<std::string, std::string> saved_;
};

TEST_P(XdgDirsTest, UserFoldersFollowTheVariablesOrTheirDefaults) {
    const Case& c = GetParam();
    SetOrUnset("HOME", c.home);
    SetOrUnset("XDG_STATE_HOME", c.state_home);
    SetOrUnset("XDG_CACHE_HOME", c.cache_home);
    EXPECT_EQ(lu::UserLogPath(c.system_log), c.user_log) << c.what;
    EXPECT_EQ(lu::XdgCacheHome(), c.cache) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Environments, XdgDirsTest,
    ::testing::Values(
        Case{"defaults below HOME", "/home/op", nullptr, nullptr, "/var/log/Lumigrid/Lumigrid.log",
             "/home/op/.local/state/Lumigrid/Lumigrid.log", "/home/op/.cache"},
        Case{"sub-folder kept", "/home/op", nullptr, nullptr, "/var/log/Lumigrid/sdk/TQ_lusdk.log",
             "/home/op/.local/state/Lumigrid/sdk/TQ_lusdk.log", "/home/op/.cache"},
        Case{"variables set", "/home/op", "/st", "/ca", "/var/log/Lumigrid/sdk/lulauncher.log",
             "/st/Lumigrid/sdk/lulauncher.log", "/ca"},
        Case{"relative values are ignored", "/home/op", "st", "ca",
             "/var/log/Lumigrid/Lumigrid.log", "/home/op/.local/state/Lumigrid/Lumigrid.log",
             "/home/op/.cache"},
        Case{"empty values are ignored", "/home/op", "", "", "/var/log/Lumigrid/Lumigrid.log",
             "/home/op/.local/state/Lumigrid/Lumigrid.log", "/home/op/.cache"},
        Case{"a log elsewhere has no user copy", "/home/op", "/st", "/ca", "/tmp/x/Lumigrid.log",
             "", "/ca"},
        Case{"a look-alike folder is elsewhere", "/home/op", "/st", "/ca",
             "/var/log/LumigridX/a.log", "", "/ca"},
        Case{"the folder itself is no file", "/home/op", "/st", "/ca", "/var/log/Lumigrid/", "",
             "/ca"}));

// Without HOME the account's home folder counts (the test runs as a user that has one).
TEST_F(XdgDirsTest, WithoutHomeTheAccountsHomeFolderIsUsed) {
    unsetenv("HOME");
    unsetenv("XDG_CACHE_HOME");
    const std::string cache = lu::XdgCacheHome();
    ASSERT_GT(cache.size(), 7u);
    EXPECT_EQ(cache.front(), '/');
    EXPECT_EQ(cache.substr(cache.size() - 7), "/.cache");
}

}  // namespace
