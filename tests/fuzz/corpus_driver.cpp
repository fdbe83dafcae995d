// Runs a fuzz target's entry point over every file of its seed corpus, so that
// the corpus is an ordinary regression test in the normal build.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Each argument names a file or a directory: main walks them, and RunFile loads one file whole and
// passes it to the entry point linked in from the target. The targets report a failed check by
// aborting, so a bad input ends the run at once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static bool RunFile(const std::string& path) {
    FILE* fp = fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), fp)) > 0) data.insert(data.end(), chunk, chunk + n);
    fclose(fp);
    // An empty file arrives as size 0, possibly with a null pointer, so a target must test size
    // before it reads data.
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

int main(int argc, char** argv) {
    int iFiles = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st {};
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "missing corpus %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (!RunFile(argv[i]))
                return 1;
            ++iFiles;
            continue;
        }
        DIR* dir = opendir(argv[i]);
        if (dir == nullptr)
            return 1;
        while (dirent* ent = readdir(dir)) {
            // Drops "." and "..", which readdir also returns, and with them every hidden file.
            if (ent->d_name[0] == '.')
                continue;
            if (!RunFile(std::string(argv[i]) + "/" + ent->d_name)) {
                closedir(dir);
                return 1;
            }
            ++iFiles;
        }
        closedir(dir);
    }
    printf("%d inputs ran\n", iFiles);
    // No inputs at all counts as failure, so an empty corpus directory or a call without arguments
    // cannot pass as a tested target.
    return iFiles > 0 ? 0 : 1;
}
