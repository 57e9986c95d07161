// A stand-in acceleration module. Built with MODULE_RESULT it exports only
// Optimized_ConvertImage, which does nothing and returns MODULE_RESULT;
// without it, it exports none of the names the toolkit looks for.
#ifdef _WIN32
#define MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifdef MODULE_RESULT
MODULE_EXPORT int Optimized_ConvertImage(const void*, void*, bool, const void*)
{
    return MODULE_RESULT;
}
#else
MODULE_EXPORT int Unrelated_Function()
{
    return 0;
}
#endif
