// A library that exports StartPlugin but not StopPlugin: the host must refuse it.

extern "C" __attribute__((visibility("default"))) int StartPlugin(const char*, const char*) {
    return 0;
}
