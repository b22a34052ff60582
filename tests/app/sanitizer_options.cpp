// Qt is built without frame pointers, so the sanitizer's fast unwinder stops at the first Qt
// frame and the Qt Quick entries of tests/lsan.supp could not match; the QML tests unwind in
// full instead (too slow for the whole suite).
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif
