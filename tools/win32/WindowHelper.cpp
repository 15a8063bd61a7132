// window-helper: hidden top-level windows for the scenarios under Wine. The made-up projection
// windows of a scenario are not windows on Windows, where the plug-in asks the real IsWindow; the
// simulator starts this helper and plays the scenario with the handles it reports.
//
//   window-helper COUNT
//
// Creates COUNT hidden top-level windows, writes their handles to stdout as decimal numbers, one a
// line, and keeps them until its standard input ends (the simulator closes it when it is done).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int WINDOWS_MAX = 64;
const wchar_t* const STR_CLASS = L"BrisvelScenarioWindow";

}  // namespace

int main(int argc, char** argv) {
    int nCount = argc > 1 ? std::atoi(argv[1]) : 1;
    if (nCount < 1 || nCount > WINDOWS_MAX) {
        std::fprintf(stderr, "window-helper: COUNT must be 1 to %d\n", WINDOWS_MAX);
        return 2;
    }
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = STR_CLASS;
    if (::RegisterClassW(&wc) == 0) {
        std::fprintf(stderr, "window-helper: RegisterClass failed (%lu)\n", ::GetLastError());
        return 1;
    }
    std::vector<HWND> windows;
    for (int i = 0; i < nCount; ++i) {
        HWND hwnd = ::CreateWindowExW(0, STR_CLASS, L"scenario window", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                      nullptr, nullptr, instance, nullptr);
        if (hwnd == nullptr) {
            std::fprintf(stderr, "window-helper: CreateWindowEx failed (%lu)\n", ::GetLastError());
            return 1;
        }
        windows.push_back(hwnd);
        std::printf("%lu\n", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(hwnd)));
    }
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    for (HWND hwnd : windows) {
        ::DestroyWindow(hwnd);
    }
    return 0;
}
