/*
 * Creates and removes the tests' private directories and reads and writes whole files as binary,
 * keeping CR LF unchanged.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qs-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl is the real path only afterwards.
    if (mkdtemp(tmpl.data()) == nullptr)
        abort();
    m_path = tmpl;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failures without throwing filesystem errors from the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
