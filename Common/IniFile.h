// CIniFile: the INI-style settings reader. Loads a whole file once, indexes it
// line by line and answers look-ups by section and key (names compared without
// regard to case). Read-only after loading; look-ups may run on any thread at
// the same time, loading must happen before any of them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

class CIniFile {
public:
    constexpr CIniFile() = default;
    ~CIniFile();
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // Loads and indexes the file. 1 on success; 0 for a null name, a file that
    // cannot be opened (previous contents kept) or an empty file (cleared).
    int InitFile(const char* lpFileName);

    // Loads and indexes uLength bytes held in memory, read exactly as the
    // bytes of a file would be (fuzz targets, tests). 1 on success; 0 for no
    // bytes (the reader is then cleared). m_szFileName is left as it is.
    int InitData(const char* lpData, size_t uLength);

    // Value length + 1, or 0 when the section or key is not found. Copies the
    // value and a NUL into lpBuf when it is shorter than size; never writes
    // past size bytes. A null lpBuf or size 0 only measures. When the value is
    // not found or does not fit, the buffer receives the empty string.
    int GetValueStr(const char* lpSectionName, const char* lpKeyName, char* lpBuf, int size);

    // The value as a decimal integer (atoi rules), or iDefault when not found.
    int GetValueInt(const char* lpSectionName, const char* lpKeyName, int iDefault);

    // One line that is not empty, as the look-ups read it: a section header
    // (strName the text between "[" and its last "]", or up to the line end)
    // or a key (strName the text before "=", bHasValue false for a line
    // without "=", which no look-up finds). Views into the loaded data.
    struct LineView {
        int iLine;  // 1-based line number
        bool bSection;
        bool bHasValue;
        std::string_view strName;
    };
    // Every such line in file order; for a settings check.
    std::vector<LineView> DescribeLines() const;

private:
    // One line, as offsets into m_data; -1 where absent.
    struct LINKNODE {
        long iX1 = -1;  // first character that is not a blank or tab
        long iX2 = -1;  // end of the key, or the closing bracket of a section line
        long iV1 = -1;  // first character of the value
        long iV2 = -1;  // end of the value
    };

    void Clear();
    // Takes over the bytes of a whole file and indexes them; 0 when empty.
    int Load(std::vector<char>& data);
    void Index();
    // Finds the value of key in the first section named lpSectionName.
    const LINKNODE* Find(const char* lpSectionName, const char* lpKeyName) const;

    std::vector<char> m_data;  // the whole file as read, unchanged
    char m_szFileName[260] = {};
    int m_iLineCount = 0;
    std::vector<LINKNODE> m_lines;  // one node per line, plus one after the last line feed
};

// The process-wide settings, loaded from "QueueServer.cfg" by the service.
extern constinit CIniFile g_cfg;
