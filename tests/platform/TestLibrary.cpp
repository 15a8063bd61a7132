// A library for the shared-library contract: one answer, and a count of calls that starts again
// whenever the library is mapped anew.

#if defined(_WIN32)
#define TEST_LIBRARY_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_LIBRARY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
int g_nCalls = 0;
}

TEST_LIBRARY_EXPORT int BrisvelTestLibraryAnswer() {
    return 42;
}

TEST_LIBRARY_EXPORT int BrisvelTestLibraryCalls() {
    return ++g_nCalls;
}
