#pragma once

class CPixelImage;
struct ImageRegion;

// The one acceleration entry point this toolkit calls: ConvertImage offers
// every call to it first; a non-zero result means the module did the work.
typedef int (*OptimizedConvertImageFunction)(const CPixelImage*, CPixelImage*, bool fastGray,
                                             const ImageRegion*);
extern OptimizedConvertImageFunction Optimized_ConvertImage;

// The module's other entry points: looked up and reported, never called.
typedef void (*UntypedEntryPoint)();
extern UntypedEntryPoint Optimized_GaussianSmooth3x3;
extern UntypedEntryPoint Optimized_GaussianSmooth5x5;
extern UntypedEntryPoint Optimized_PrewittX;
extern UntypedEntryPoint Optimized_PrewittY;
extern UntypedEntryPoint Optimized_CalculateGradientImageSobel;
extern UntypedEntryPoint Optimized_SobelX;
extern UntypedEntryPoint Optimized_SobelY;
extern UntypedEntryPoint Optimized_CalculateGradientImagePrewitt;
extern UntypedEntryPoint Optimized_Laplace1;
extern UntypedEntryPoint Optimized_Laplace2;
extern UntypedEntryPoint Optimized_Canny;
extern UntypedEntryPoint Optimized_Canny_List;
extern UntypedEntryPoint Optimized_Erode3x3;
extern UntypedEntryPoint Optimized_Dilate3x3;
extern UntypedEntryPoint Optimized_ThresholdBinarize;
extern UntypedEntryPoint Optimized_ThresholdBinarizeInverse;
extern UntypedEntryPoint Optimized_ThresholdFilter;
extern UntypedEntryPoint Optimized_ThresholdFilterInverse;
extern UntypedEntryPoint Optimized_CalculateHSVImage;
extern UntypedEntryPoint Optimized_ApplyAffinePointOperation;
extern UntypedEntryPoint Optimized_Amplify;
extern UntypedEntryPoint Optimized_Invert;
extern UntypedEntryPoint Optimized_FilterHSV2;
extern UntypedEntryPoint Optimized_Or;
extern UntypedEntryPoint Optimized_Xor;
extern UntypedEntryPoint Optimized_And;
extern UntypedEntryPoint Optimized_Add;
extern UntypedEntryPoint Optimized_AddWithSaturation;
extern UntypedEntryPoint Optimized_Subtract;
extern UntypedEntryPoint Optimized_SubtractWithSaturation;
extern UntypedEntryPoint Optimized_AbsoluteDifference;
extern UntypedEntryPoint Optimized_Average;
extern UntypedEntryPoint Optimized_Max;
extern UntypedEntryPoint Optimized_Min;
extern UntypedEntryPoint Optimized_MaxValue;
extern UntypedEntryPoint Optimized_MaxValue_Short;
extern UntypedEntryPoint Optimized_MaxValue_Int;
extern UntypedEntryPoint Optimized_MinValue;
extern UntypedEntryPoint Optimized_MinValue_Short;
extern UntypedEntryPoint Optimized_MinValue_Int;
extern UntypedEntryPoint Optimized_MinMaxValue;
extern UntypedEntryPoint Optimized_MinMaxValue_Short;
extern UntypedEntryPoint Optimized_MinMaxValue_Int;
extern UntypedEntryPoint Optimized_CalculateHarrisInterestPoints;
extern UntypedEntryPoint Optimized_NearestNeighbor_TrainGPU;
extern UntypedEntryPoint Optimized_NearestNeighbor_ClassifyGPU;
extern UntypedEntryPoint Optimized_NearestNeighbor_ClassifyBundleGPU;
extern UntypedEntryPoint Optimized_NearestNeighbor_CleanupGPU;

// Binds the optional acceleration module "OrvikPerformanceLib.dll" (".so" in
// the native build). Its one instance is a static object of the toolkit:
// constructed before main, which loads the module; destroyed at exit, which
// releases it.
class CPerformanceLibrary
{
public:
    CPerformanceLibrary();
    ~CPerformanceLibrary();

    CPerformanceLibrary(const CPerformanceLibrary&) = delete;
    CPerformanceLibrary& operator=(const CPerformanceLibrary&) = delete;

    // Loads the module from the program's directory (or the system directory
    // on Windows) and fills the entry points; nothing if already loaded.
    void Load();
    // Releases the module; the entry points are left as they are.
    void Unload();

private:
    void* module;  // HMODULE on Windows, a dlopen handle elsewhere
};
