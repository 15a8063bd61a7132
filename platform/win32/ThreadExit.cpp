// The end of thread_local objects on 32-bit Windows with mingw-w64 GCC 12.
//
// The compiler hands __cxa_thread_atexit the object's destructor, a __thiscall member function, and
// the runtime's own __cxa_thread_atexit calls it as a plain function, so the destructor runs on a
// wrong `this` (GCC bug 83562). Worse, the runtime keeps its list on a thread key made after the key of
// the emulated TLS blocks, so the blocks are freed before the destructors run. This definition takes
// the runtime's place: it calls the destructors as member functions, and its key is made while the
// program starts, before any thread_local exists, so they run while their objects are still there.

#include <pthread.h>

namespace {

using Destructor = void(__thiscall*)(void*);

struct ExitRecord {
    Destructor pDestructor;
    void* pObject;
    ExitRecord* pNext;  // registered earlier: destroyed later
};

pthread_key_t g_exitKey;
pthread_once_t g_exitKeyOnce = PTHREAD_ONCE_INIT;

void RunExitRecords(void* first) {
    ExitRecord* record = static_cast<ExitRecord*>(first);
    while (record != nullptr) {
        ExitRecord* next = record->pNext;
        record->pDestructor(record->pObject);
        delete record;
        record = next;
        if (record == nullptr) {
            // A destructor may have made another thread_local of this thread.
            record = static_cast<ExitRecord*>(pthread_getspecific(g_exitKey));
            pthread_setspecific(g_exitKey, nullptr);
        }
    }
}

void MakeExitKey() {
    pthread_key_create(&g_exitKey, RunExitRecords);
}

struct EarlyExitKey {
    EarlyExitKey() { pthread_once(&g_exitKeyOnce, MakeExitKey); }
} g_earlyExitKey;

}  // namespace

extern "C" int __cxa_thread_atexit(Destructor destructor, void* object, void* /*dso*/) {
    pthread_once(&g_exitKeyOnce, MakeExitKey);
    ExitRecord* record =
        new ExitRecord{destructor, object, static_cast<ExitRecord*>(pthread_getspecific(g_exitKey))};
    pthread_setspecific(g_exitKey, record);
    return 0;
}
