// CIniFile: the INI-style settings reader. Loads a whole file once, indexes it
// line by line and answers look-ups by section and key (names compared without
// regard to case). Read-only after loading; look-ups may run on any thread.
#pragma once

class CIniFile {
public:
    CIniFile();
    ~CIniFile();
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // Loads and indexes the file. 1 on success; 0 for a null name, a file that
    // cannot be opened (previous contents kept) or an empty file (cleared).
    int InitFile(const char* lpFileName);

    // Value length + 1, or 0 when the section or key is not found. Copies the
    // value and a NUL into lpBuf when it is shorter than size; never writes
    // past size bytes. A null lpBuf or size 0 only measures.
    int GetValueStr(const char* lpSectionName, const char* lpKeyName, char* lpBuf, int size);

    // The value as a decimal integer (atoi rules), or iDefault when not found.
    int GetValueInt(const char* lpSectionName, const char* lpKeyName, int iDefault);

private:
    struct LINKNODE;
    void Clear();

    char* m_lpDataBuf = nullptr;
    long m_lDataLen = 0;
    char m_szFileName[260] = {};
    int m_iLineCount = 0;
    LINKNODE* m_lpLink = nullptr;
};

// The process-wide settings, loaded from "QueueServer.cfg" by the service.
extern CIniFile g_cfg;
