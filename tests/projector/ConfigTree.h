#pragma once

// A pretended installation for the configuration files: <root>/bin/<executable>, with or without
// <root>/bin/conf, and with or without <root>/conf beside the executable's directory. While it lives,
// "AppInitialize" reads its configuration there.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "projector/ProjectorBusinessPlugin.h"

namespace ProjectorTest {

class ConfigTree {
public:
    ConfigTree() {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name) {
            if (ch == '/') {
                ch = '_';
            }
        }
        m_root = std::filesystem::path(::testing::TempDir()) /
                 ("projector-config-" + std::to_string(std::random_device()()) + "-" + name);
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "bin");
        CProjectorBusinessPlugin::SetConfigExecutablePath((m_root / "bin" / "projector-host").string());
    }
    ~ConfigTree() {
        CProjectorBusinessPlugin::SetConfigExecutablePath("");
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    void WriteUserConfig(const std::string& text) {
        std::filesystem::create_directories(m_root / "bin" / "conf");
        std::ofstream(m_root / "bin" / "conf" / "UserConfig.ini") << text;
    }
    void WriteSysConfig(const std::string& text) {
        std::filesystem::create_directories(m_root / "bin" / "conf");
        std::ofstream(m_root / "bin" / "conf" / "SysConfig.ini") << text;
    }
    // The UserConfig.ini of the conf directory beside bin/.
    void WriteParentUserConfig(const std::string& text) {
        std::filesystem::create_directories(m_root / "conf");
        std::ofstream(m_root / "conf" / "UserConfig.ini") << text;
    }

private:
    std::filesystem::path m_root;
};

}  // namespace ProjectorTest
