// A private temporary directory for one test, removed with its contents.
#pragma once

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_path; }
    // Path of a file inside the directory.
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    void Write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

// The whole content of a file, or "<missing>" when it cannot be read.
std::string ReadFile(const std::string& path);
