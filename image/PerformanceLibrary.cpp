#include "image/PerformanceLibrary.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

OptimizedConvertImageFunction Optimized_ConvertImage = nullptr;
UntypedEntryPoint Optimized_GaussianSmooth3x3 = nullptr;
UntypedEntryPoint Optimized_GaussianSmooth5x5 = nullptr;
UntypedEntryPoint Optimized_PrewittX = nullptr;
UntypedEntryPoint Optimized_PrewittY = nullptr;
UntypedEntryPoint Optimized_CalculateGradientImageSobel = nullptr;
UntypedEntryPoint Optimized_SobelX = nullptr;
UntypedEntryPoint Optimized_SobelY = nullptr;
UntypedEntryPoint Optimized_CalculateGradientImagePrewitt = nullptr;
UntypedEntryPoint Optimized_Laplace1 = nullptr;
UntypedEntryPoint Optimized_Laplace2 = nullptr;
UntypedEntryPoint Optimized_Canny = nullptr;
UntypedEntryPoint Optimized_Canny_List = nullptr;
UntypedEntryPoint Optimized_Erode3x3 = nullptr;
UntypedEntryPoint Optimized_Dilate3x3 = nullptr;
UntypedEntryPoint Optimized_ThresholdBinarize = nullptr;
UntypedEntryPoint Optimized_ThresholdBinarizeInverse = nullptr;
UntypedEntryPoint Optimized_ThresholdFilter = nullptr;
UntypedEntryPoint Optimized_ThresholdFilterInverse = nullptr;
UntypedEntryPoint Optimized_CalculateHSVImage = nullptr;
UntypedEntryPoint Optimized_ApplyAffinePointOperation = nullptr;
UntypedEntryPoint Optimized_Amplify = nullptr;
UntypedEntryPoint Optimized_Invert = nullptr;
UntypedEntryPoint Optimized_FilterHSV2 = nullptr;
UntypedEntryPoint Optimized_Or = nullptr;
UntypedEntryPoint Optimized_Xor = nullptr;
UntypedEntryPoint Optimized_And = nullptr;
UntypedEntryPoint Optimized_Add = nullptr;
UntypedEntryPoint Optimized_AddWithSaturation = nullptr;
UntypedEntryPoint Optimized_Subtract = nullptr;
UntypedEntryPoint Optimized_SubtractWithSaturation = nullptr;
UntypedEntryPoint Optimized_AbsoluteDifference = nullptr;
UntypedEntryPoint Optimized_Average = nullptr;
UntypedEntryPoint Optimized_Max = nullptr;
UntypedEntryPoint Optimized_Min = nullptr;
UntypedEntryPoint Optimized_MaxValue = nullptr;
UntypedEntryPoint Optimized_MaxValue_Short = nullptr;
UntypedEntryPoint Optimized_MaxValue_Int = nullptr;
UntypedEntryPoint Optimized_MinValue = nullptr;
UntypedEntryPoint Optimized_MinValue_Short = nullptr;
UntypedEntryPoint Optimized_MinValue_Int = nullptr;
UntypedEntryPoint Optimized_MinMaxValue = nullptr;
UntypedEntryPoint Optimized_MinMaxValue_Short = nullptr;
UntypedEntryPoint Optimized_MinMaxValue_Int = nullptr;
UntypedEntryPoint Optimized_CalculateHarrisInterestPoints = nullptr;
UntypedEntryPoint Optimized_NearestNeighbor_TrainGPU = nullptr;
UntypedEntryPoint Optimized_NearestNeighbor_ClassifyGPU = nullptr;
UntypedEntryPoint Optimized_NearestNeighbor_ClassifyBundleGPU = nullptr;
UntypedEntryPoint Optimized_NearestNeighbor_CleanupGPU = nullptr;

namespace {

// Lookup order is report order. Optimized_ConvertImage has its own type, so
// its row carries no untyped slot.
struct EntryPoint
{
    const char* name;
    UntypedEntryPoint* slot;
};

const EntryPoint entryPoints[] = {
    {"Optimized_GaussianSmooth3x3", &Optimized_GaussianSmooth3x3},
    {"Optimized_GaussianSmooth5x5", &Optimized_GaussianSmooth5x5},
    {"Optimized_PrewittX", &Optimized_PrewittX},
    {"Optimized_PrewittY", &Optimized_PrewittY},
    {"Optimized_CalculateGradientImageSobel", &Optimized_CalculateGradientImageSobel},
    {"Optimized_SobelX", &Optimized_SobelX},
    {"Optimized_SobelY", &Optimized_SobelY},
    {"Optimized_CalculateGradientImagePrewitt", &Optimized_CalculateGradientImagePrewitt},
    {"Optimized_Laplace1", &Optimized_Laplace1},
    {"Optimized_Laplace2", &Optimized_Laplace2},
    {"Optimized_Canny", &Optimized_Canny},
    {"Optimized_Canny_List", &Optimized_Canny_List},
    {"Optimized_Erode3x3", &Optimized_Erode3x3},
    {"Optimized_Dilate3x3", &Optimized_Dilate3x3},
    {"Optimized_ThresholdBinarize", &Optimized_ThresholdBinarize},
    {"Optimized_ThresholdBinarizeInverse", &Optimized_ThresholdBinarizeInverse},
    {"Optimized_ThresholdFilter", &Optimized_ThresholdFilter},
    {"Optimized_ThresholdFilterInverse", &Optimized_ThresholdFilterInverse},
    {"Optimized_CalculateHSVImage", &Optimized_CalculateHSVImage},
    {"Optimized_ApplyAffinePointOperation", &Optimized_ApplyAffinePointOperation},
    {"Optimized_Amplify", &Optimized_Amplify},
    {"Optimized_Invert", &Optimized_Invert},
    {"Optimized_FilterHSV2", &Optimized_FilterHSV2},
    {"Optimized_Or", &Optimized_Or},
    {"Optimized_Xor", &Optimized_Xor},
    {"Optimized_And", &Optimized_And},
    {"Optimized_Add", &Optimized_Add},
    {"Optimized_AddWithSaturation", &Optimized_AddWithSaturation},
    {"Optimized_Subtract", &Optimized_Subtract},
    {"Optimized_SubtractWithSaturation", &Optimized_SubtractWithSaturation},
    {"Optimized_AbsoluteDifference", &Optimized_AbsoluteDifference},
    {"Optimized_Average", &Optimized_Average},
    {"Optimized_Max", &Optimized_Max},
    {"Optimized_Min", &Optimized_Min},
    {"Optimized_MaxValue", &Optimized_MaxValue},
    {"Optimized_MaxValue_Short", &Optimized_MaxValue_Short},
    {"Optimized_MaxValue_Int", &Optimized_MaxValue_Int},
    {"Optimized_MinValue", &Optimized_MinValue},
    {"Optimized_MinValue_Short", &Optimized_MinValue_Short},
    {"Optimized_MinValue_Int", &Optimized_MinValue_Int},
    {"Optimized_MinMaxValue", &Optimized_MinMaxValue},
    {"Optimized_MinMaxValue_Short", &Optimized_MinMaxValue_Short},
    {"Optimized_MinMaxValue_Int", &Optimized_MinMaxValue_Int},
    {"Optimized_ConvertImage", nullptr},
    {"Optimized_CalculateHarrisInterestPoints", &Optimized_CalculateHarrisInterestPoints},
    {"Optimized_NearestNeighbor_TrainGPU", &Optimized_NearestNeighbor_TrainGPU},
    {"Optimized_NearestNeighbor_ClassifyGPU", &Optimized_NearestNeighbor_ClassifyGPU},
    {"Optimized_NearestNeighbor_ClassifyBundleGPU", &Optimized_NearestNeighbor_ClassifyBundleGPU},
    {"Optimized_NearestNeighbor_CleanupGPU", &Optimized_NearestNeighbor_CleanupGPU},
};

#ifdef _WIN32
const char moduleName[] = "OrvikPerformanceLib.dll";

// Only the program's own directory and the system directory are searched:
// the working directory holds the user's input files, and a module planted
// there must never be picked up.
void* OpenModule()
{
    HMODULE handle = LoadLibraryExA(moduleName, nullptr,
                                    LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (handle == nullptr && GetLastError() == ERROR_INVALID_PARAMETER)
    {
        // A loader without the search flags: name the program's directory in full.
        char path[MAX_PATH];
        DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return nullptr;
        std::string full(path, length);
        full.erase(full.find_last_of("\\/") + 1);
        full += moduleName;
        handle = LoadLibraryExA(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    return handle;
}

UntypedEntryPoint FindSymbol(void* module, const char* name)
{
    return reinterpret_cast<UntypedEntryPoint>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void CloseModule(void* module)
{
    FreeLibrary(static_cast<HMODULE>(module));
}
#else
// Only the program's own directory, never the working directory or the
// library path.
void* OpenModule()
{
    std::string path(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) return nullptr;
    path.resize(static_cast<size_t>(length));
    path.erase(path.find_last_of('/') + 1);
    path += "OrvikPerformanceLib.so";
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

UntypedEntryPoint FindSymbol(void* module, const char* name)
{
    return reinterpret_cast<UntypedEntryPoint>(dlsym(module, name));
}

void CloseModule(void* module)
{
    dlclose(module);
}
#endif

}  // namespace

CPerformanceLibrary::CPerformanceLibrary() : module(nullptr)
{
    Load();
}

CPerformanceLibrary::~CPerformanceLibrary()
{
    Unload();
}

void CPerformanceLibrary::Load()
{
    if (module != nullptr) return;
    module = OpenModule();
    if (module == nullptr) return;

    for (const EntryPoint& entry : entryPoints)
    {
        UntypedEntryPoint address = FindSymbol(module, entry.name);
        if (entry.slot != nullptr)
            *entry.slot = address;
        else
            Optimized_ConvertImage = reinterpret_cast<OptimizedConvertImageFunction>(address);
        if (address == nullptr) printf("couldn't load symbol: '%s'\n", entry.name);
    }
    printf("info: loaded Orvik performance library\n");
}

void CPerformanceLibrary::Unload()
{
    if (module == nullptr) return;
    CloseModule(module);
    module = nullptr;
}

// The one instance. Its construction runs before main; the runtime registers
// its destruction with atexit, so the module is released after main returns.
// velmora_core's users keep this object file linked in (-u on
// Optimized_ConvertImage), since nothing else may reference it.
namespace {
CPerformanceLibrary performanceLibrary;
}  // namespace
