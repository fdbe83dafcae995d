// cmake/QsRequire.cmake: a dependency that is missing fails the configure
// step with the Debian package that provides it, and a run names every
// missing one; what is present configures. Each case configures a small
// project of its own with the real cmake.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScriptProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Case {
    const char* lpszWhat;
    const char* lpszCalls;  // CMake text after the helpers are included
    bool bConfigures;
    std::vector<std::string> vExpected;  // in the output, each
};

class CMakeRequire : public testing::Test {
protected:
    void SetUp() override {
        char szTemplate[] = "/tmp/qs-cmake-require-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_dir = szTemplate;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Configures a project made of the helpers and lpszCalls; the exit
    // status, the output in strOut.
    int Configure(const std::string& strName, const char* lpszCalls, std::string& strOut) {
        fs::path src = m_dir / strName;
        fs::create_directories(src);
        std::ofstream(src / "CMakeLists.txt")
            << "cmake_minimum_required(VERSION 3.25)\n"
            << "project(QsRequireProbe LANGUAGES NONE)\n"
            << "include(" << qs_test::SourceDir() << "/cmake/QsRequire.cmake)\n"
            << lpszCalls << "\n";
        return qs_test::RunCommand({"cmake", "-S", src.string(), "-B", (src / "build").string()},
                                   {}, (src / "out.txt").string(), 60s, &strOut);
    }

    fs::path m_dir;
};

TEST_F(CMakeRequire, AMissingDependencyFailsConfigureWithItsDebianPackage) {
    const Case cases[] = {
        {"a find_package package",
         "qs_require_package(QsNoSuchPackage DEBIAN libqsnosuch-dev)",
         false,
         {"QsNoSuchPackage not found: install the Debian package libqsnosuch-dev"}},
        {"a found package without the target the build links",
         "qs_require_package(PkgConfig DEBIAN pkg-config TARGETS QsNoSuch::Target)",
         false,
         {"PkgConfig not found: install the Debian package pkg-config"}},
        {"a pkg-config module",
         "qs_require_pkgconfig(QSX MODULE qs-no-such-module NAME QsNoSuchLib DEBIAN "
         "libqsnosuchlib-dev)",
         false,
         {"QsNoSuchLib not found: install the Debian package libqsnosuchlib-dev"}},
        {"a header-only library",
         "qs_require_header(QS_NO_SUCH_DIR qs/no_such_header.h NAME QsHeaders DEBIAN "
         "qs-headers-dev)",
         false,
         {"QsHeaders not found: install the Debian package qs-headers-dev"}},
        {"a program",
         "qs_require_program(QS_NO_SUCH_PROGRAM qs-no-such-program DEBIAN qs-tools)",
         false,
         {"qs-no-such-program not found: install the Debian package qs-tools"}},
        {"a Python module",
         "qs_require_program(QS_PY python3 DEBIAN python3 PATHS /usr/bin)\n"
         "qs_require_python_module(\"${QS_PY}\" qs_no_such_module DEBIAN python3-qsnosuch)",
         false,
         {"Python module qs_no_such_module not found: install the Debian package "
          "python3-qsnosuch"}},
        // One run names them all, not only the first.
        {"two missing at once",
         "qs_require_package(QsNoSuchA DEBIAN libqsa-dev)\n"
         "qs_require_pkgconfig(QSB MODULE qs-no-such-b NAME QsNoSuchB DEBIAN libqsb-dev)",
         false,
         {"install the Debian package libqsa-dev", "install the Debian package libqsb-dev"}},
        // What the build needs and this machine has: configures, targets made.
        {"present dependencies",
         "qs_require_pkgconfig(HIREDIS MODULE hiredis DEBIAN libhiredis-dev)\n"
         "qs_require_header(QS_RJ rapidjson/document.h NAME RapidJSON DEBIAN rapidjson-dev)\n"
         "if(NOT TARGET PkgConfig::HIREDIS)\n  message(FATAL_ERROR \"no target\")\nendif()",
         true,
         {}},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszWhat);
        std::string strOut;
        int iStatus = Configure("case" + std::to_string(i++), c.lpszCalls, strOut);
        if (c.bConfigures) {
            EXPECT_EQ(iStatus, 0) << strOut;
        } else {
            EXPECT_NE(iStatus, 0) << strOut;
            EXPECT_NE(strOut.find("Configuring incomplete"), std::string::npos) << strOut;
        }
        // CMake wraps long messages: compare with the line breaks undone.
        std::string strFlat;
        for (size_t k = 0; k < strOut.size(); ++k) {
            if (strOut[k] == '\n') {
                while (k + 1 < strOut.size() && strOut[k + 1] == ' ') ++k;
                strFlat += ' ';
            } else {
                strFlat += strOut[k];
            }
        }
        for (const std::string& strExpected : c.vExpected)
            EXPECT_NE(strFlat.find(strExpected), std::string::npos) << strOut;
    }
}

}  // namespace
