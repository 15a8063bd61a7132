// bus-sim's host through an emulator (a Windows host under Wine): what the emulator is given, what the
// installation holds, where the data files go and how the host is stopped. A stand-in emulator
// records its arguments and tells SIGINT (exit 0) from SIGTERM (exit 3).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/Clock.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/bus/HostProcess.h"

using namespace BrisvelBoard::Tools;
using namespace ToolsTest;

namespace {

// Starts a real HostProcess with a shell script in the emulator's place and judges the launch by
// the arguments the script writes down. SetUp lays out a small Windows installation, a data folder
// that already holds a settings file, and the options both tests start from. Each test starts the
// host, waits for the arguments file, stops the host and then looks at what became of the data
// folder.
class HostEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        m_strEmulator = m_dir.File("emulator.sh");
        WriteText(m_strEmulator,
                  // The traps are set before the arguments appear (renamed into place whole):
                  // once the file is there, SIGINT and SIGTERM find their handlers.
                  "#!/bin/sh\n"
                  "trap 'exit 0' INT\ntrap 'exit 3' TERM\n"
                  "d=\"$(dirname \"$1\")\"\n"
                  "printf '%s\\n' \"$@\" > \"$d/args.part\" && mv \"$d/args.part\" \"$d/args\"\n"
                  "while :; do sleep 0.05; done\n");
        ::chmod(m_strEmulator.c_str(), 0755);
        std::filesystem::create_directories(m_dir.File("win"));
        WriteText(m_dir.File("win/projector-host.exe"), "host");
        WriteText(m_dir.File("win/ProjectorBusiness.dll"), "plugin");
        WriteText(m_dir.File("win/LogLibrary.dll"), "log");
        std::filesystem::create_directories(m_dir.File("appdata/Brisvel zarvo"));
        // This file is there before the start while nothing under "New folder" is, so the tests
        // cover both ways of undoing: a replaced file gets its old content back, and folders that
        // were made are removed.
        WriteText(m_dir.File("appdata/Brisvel zarvo/settings.ini"), "the user's own");
        m_options.strHost = m_dir.File("win/projector-host.exe");
        m_options.strPlugin = m_dir.File("win/ProjectorBusiness.dll");
        m_options.strName = "Business_ProjectorApp";
        m_options.strRouter = "tcp://127.0.0.1:1";
        m_options.strEmulator = m_strEmulator;
        m_options.strLocalData = m_dir.File("appdata");
        m_options.data["Brisvel zarvo/settings.ini"] = "[version]\nversion=2.4.1\n";
        m_options.data["New folder/deeper/file.ini"] = "x";
    }

    // The script writes "args" into the folder of its first argument, the copied host, so the file
    // turns up in host.Directory(). A timeout is recorded with EXPECT_TRUE because the fatal
    // ASSERT_TRUE cannot be used in a function that returns a value; the test goes on and its
    // later checks fail as well.
    std::string WaitForArgs(HostProcess& host) {
        std::string path = host.Directory() + "/args";
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(path); }, 5000))
            << "the emulator did not start";
        return ReadText(path);
    }

    TempDir m_dir;
    std::string m_strEmulator;
    HostProcess::Options m_options;
};

TEST_F(HostEmulator, RunsTheCopiedHostWithWindowsPathsAndStopsItWithSigint) {
    HostProcess host;
    std::string error;
    ASSERT_TRUE(host.Start(m_options, error)) << error;
    std::string args = WaitForArgs(host);
    std::string dir = host.Directory();
    // Wine shows the root of the Unix file system as drive Z:, so a folder /tmp/x is Z:\tmp\x to
    // the Windows program. Only the plug-in's path is expected in this form; the host's own path
    // stays a Unix one.
    std::string windowsDir = "Z:" + dir;
    std::replace(windowsDir.begin(), windowsDir.end(), '/', '\\');
    EXPECT_EQ(
        args,
        dir + "/projector-host.exe\n--router\ntcp://127.0.0.1:1\n--name\nBusiness_ProjectorApp\n--plugin\n" +
            windowsDir + "\\ProjectorBusiness.dll\n");
    EXPECT_TRUE(std::filesystem::exists(dir + "/LogLibrary.dll")) << "the DLLs beside the host are copied";
    EXPECT_EQ(ReadText(m_dir.File("appdata/Brisvel zarvo/settings.ini")), "[version]\nversion=2.4.1\n");
    EXPECT_EQ(ReadText(m_dir.File("appdata/New folder/deeper/file.ini")), "x");

    std::string status;
    EXPECT_TRUE(host.Stop(5000, status)) << status << " (SIGTERM gives exit code 3)";
    host.Remove();
    EXPECT_EQ(ReadText(m_dir.File("appdata/Brisvel zarvo/settings.ini")), "the user's own")
        << "what the data file replaced is put back";
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("appdata/New folder"))) << "the folders made go again";
}

TEST_F(HostEmulator, DataIsPutBackWhenTheInstallationIsKept) {
    {
        // The inner block ends the host's life before the checks. As Remove() is not called here,
        // the data must have been put back by Stop() or, at the latest, by the destructor.
        HostProcess host;
        std::string error;
        ASSERT_TRUE(host.Start(m_options, error)) << error;
        WaitForArgs(host);
        std::string status;
        host.Stop(5000, status);
        std::filesystem::remove_all(host.Directory());  // kept after a failure: never Remove()d
    }
    EXPECT_EQ(ReadText(m_dir.File("appdata/Brisvel zarvo/settings.ini")), "the user's own");
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("appdata/New folder")));
}

}  // namespace
