// The fewest host calls that the walks can make, in a plain serial loop, to measure the program
// against on Windows (and under wine, where each call that needs the server costs a round trip):
//
//   loop [--head] [--rounds R] [POINTER]
//
// reads the pointer file (default /spool/news/pointer, on the current drive) and lists each
// directory it names with FindFirstFileExW and FindNextFileW, as the program's listing does;
// with --head it also opens each ordinary file with CreateFileW, reads its first 4 KiB with one
// ReadFile and closes it. Prints one line a round, "ROUND FILES BYTES NS": the files seen, the
// bytes listed (or read, with --head) and the round's wall time, so that the start of the process
// itself is left out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

namespace {

std::wstring wide(const std::string& text)
{
    int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              n);
    return out;
}

// The directories of the pointer file, each with a separator at its end.
std::vector<std::wstring> directories(const char* pointer)
{
    std::vector<std::wstring> dirs;
    std::FILE* f = std::fopen(pointer, "r");
    if (!f) {
        std::perror(pointer);
        std::exit(1);
    }
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::size_t blank = text.find(' ');
        if (blank == std::string::npos)
            continue;
        std::wstring dir = wide(text.substr(blank + 1));
        if (dir.empty() || (dir.back() != L'/' && dir.back() != L'\\'))
            dir.push_back(L'\\');
        dirs.push_back(dir);
    }
    std::fclose(f);
    return dirs;
}

std::int64_t now_ns()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return t.QuadPart / frequency.QuadPart * 1000000000 +
           t.QuadPart % frequency.QuadPart * 1000000000 / frequency.QuadPart;
}

} // namespace

int main(int argc, char** argv)
{
    bool head = false;
    int rounds = 1;
    const char* pointer = "/spool/news/pointer";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--head") == 0)
            head = true;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (argv[i][0] != '-')
            pointer = argv[i];
        else {
            std::fputs("usage: loop [--head] [--rounds R] [POINTER]\n", stderr);
            return 2;
        }
    }
    std::vector<std::wstring> dirs = directories(pointer);
    static char block[4096]; // the program's head
    for (int round = 1; round <= rounds; ++round) {
        std::int64_t start = now_ns();
        std::uint64_t files = 0, bytes = 0;
        for (const std::wstring& dir : dirs) {
            WIN32_FIND_DATAW found;
            std::wstring pattern = dir + L'*';
            HANDLE search =
                ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
            if (search == INVALID_HANDLE_VALUE)
                continue;
            do {
                if (found.cFileName[0] == L'.' ||
                    (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    continue;
                ++files;
                if (!head) {
                    bytes += (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) |
                             found.nFileSizeLow;
                    continue;
                }
                std::wstring path = dir + found.cFileName;
                HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
                if (h == INVALID_HANDLE_VALUE)
                    continue;
                DWORD got = 0;
                if (::ReadFile(h, block, sizeof block, &got, nullptr))
                    bytes += got;
                ::CloseHandle(h);
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
        std::printf("%d %llu %llu %lld\n", round, static_cast<unsigned long long>(files),
                    static_cast<unsigned long long>(bytes),
                    static_cast<long long>(now_ns() - start));
        std::fflush(stdout);
    }
    return 0;
}
